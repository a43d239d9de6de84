#pragma once
// AES-128-CBC with PKCS#7 through OpenSSL's EVP interface, a fresh context per call.
// Cannot: anything but 16-byte keys and IVs.
#include "platform/cipher.h"

namespace km {

class OpenSslCipher : public BlockCipher {
public:
    std::string encrypt(std::string_view key, std::string_view iv, std::string_view plain) override;
    std::optional<std::string> decrypt(std::string_view key, std::string_view iv,
                                       std::string_view cipher) override;
};

} // namespace km
