/*
 * Turns text into the Base64 form of its encrypted bytes and back, leaving the cipher itself to
 * the platform layer. The short overloads fetch key and IV from Settings and hand over to the
 * explicit ones, which do the work. A missing cipher or a key of the wrong length throws
 * logic_error, while unreadable input throws DecipherError, so a handler for bad input does not
 * swallow a setup mistake.
 */
#include "net/AesCbcUtil.h"

#include "net/Base64.h"
#include "platform/cipher.h"
#include "platform/settings.h"

namespace km {

namespace {
BlockCipher& cipher() {
    BlockCipher* c = Cipher::get();
    if (!c) throw std::logic_error("no cipher installed");
    return *c;
}
// Plain ranges, since isalnum depends on the locale and is undefined for negative char values.
bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

std::string AesCbcUtil::Encrypt(std::string_view content) {
    const Settings& s = Settings::get();
    return Encrypt(content, s.cipherKey, s.cipherIv);
}

std::string AesCbcUtil::Decipher(std::string_view content) {
    const Settings& s = Settings::get();
    return Decipher(content, s.cipherKey, s.cipherIv);
}

std::string AesCbcUtil::Encrypt(std::string_view content, std::string_view key, std::string_view iv) {
    if (key.size() != 16 || iv.size() != 16) throw std::logic_error("cipher key and IV must be 16 bytes");
    return Base64::encode(cipher().encrypt(key, iv, content));
}

std::string AesCbcUtil::Decipher(std::string_view content, std::string_view key, std::string_view iv) {
    if (key.size() != 16 || iv.size() != 16) throw std::logic_error("cipher key and IV must be 16 bytes");
    std::optional<std::string> bytes = Base64::decode(content);
    if (!bytes) throw DecipherError("not Base64");
    // Padding adds at least one byte, so even an empty text encrypts to a whole 16-byte block;
    // zero bytes can't be a valid message.
    if (bytes->empty() || bytes->size() % 16 != 0) throw DecipherError("not whole cipher blocks");
    std::optional<std::string> plain = cipher().decrypt(key, iv, *bytes);
    if (!plain) throw DecipherError("bad padding");
    return std::move(*plain);
}

// Both values are checked to the end, so two faults come back together, joined by "; ".
std::string AesCbcUtil::checkSettings(std::string_view key, std::string_view iv) {
    std::string error;
    bool keyOk = key.size() == 16;
    for (char c : key)
        keyOk = keyOk && isAsciiAlnum(c);
    if (!keyOk) error = "cipher key must be 16 ASCII letters or digits";
    bool ivOk = iv.size() == 16;
    for (char c : iv)
        ivOk = ivOk && c >= '0' && c <= '9';
    if (!ivOk) error += std::string(error.empty() ? "" : "; ") + "cipher IV must be 16 decimal digits";
    return error;
}

} // namespace km
