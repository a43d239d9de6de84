#pragma once
// AES-128 in CBC mode with PKCS#7 padding, over raw bytes: OpenSSL (OpenSslCipher, the
// server) or PortableAes (net/; the game's front ends, the browser among them). With none installed
// no request is sealed, so none is sent.
#include <optional>
#include <string>
#include <string_view>

namespace km {

class BlockCipher {
public:
    virtual ~BlockCipher() = default;
    // key and iv are 16 bytes each. Never fails for well-sized key and iv.
    virtual std::string encrypt(std::string_view key, std::string_view iv, std::string_view plain) = 0;
    // nullopt when the length is not whole blocks or the padding is not PKCS#7.
    virtual std::optional<std::string> decrypt(std::string_view key, std::string_view iv,
                                               std::string_view cipher) = 0;
};

namespace Cipher {
void install(BlockCipher* cipher); // not owned; safe to read from any thread once installed
BlockCipher* get();
} // namespace Cipher

} // namespace km
