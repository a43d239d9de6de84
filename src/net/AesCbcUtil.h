#pragma once
// The payload cipher of the server calls: AES-128-CBC with PKCS#7 padding over UTF-8
// bytes, carried as standard Base64. Key and IV come from the deployment settings and
// are the server's too. Stateless; any thread.
#include <stdexcept>
#include <string>
#include <string_view>

namespace km {

struct DecipherError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AesCbcUtil {
public:
    AesCbcUtil() = delete;

    static std::string Encrypt(std::string_view content);
    // Throws DecipherError on text that is not Base64, not whole blocks, or not padded
    // as PKCS#7 under this key and IV.
    static std::string Decipher(std::string_view content);

    // Both under an explicit key and IV, for the server, which holds its own settings.
    static std::string Encrypt(std::string_view content, std::string_view key, std::string_view iv);
    static std::string Decipher(std::string_view content, std::string_view key, std::string_view iv);

    // Empty when the key is 16 ASCII letters or digits and the IV 16 ASCII decimal digits;
    // otherwise what is wrong, without the values.
    static std::string checkSettings(std::string_view key, std::string_view iv);
};

} // namespace km
