#pragma once
// AES-128-CBC with PKCS#7 in plain C++, for builds without OpenSSL (the browser, whose
// own crypto API only answers asynchronously). Byte-wise and table-driven, so not
// constant-time; the key it protects ships inside the game anyway. The desktop front ends use it
// too, so that libcrypto loads only with the HTTP library. Stateless; any thread.
#include "platform/cipher.h"

namespace km {

class PortableAes : public BlockCipher {
public:
    std::string encrypt(std::string_view key, std::string_view iv, std::string_view plain) override;
    std::optional<std::string> decrypt(std::string_view key, std::string_view iv,
                                       std::string_view cipher) override;
};

} // namespace km
