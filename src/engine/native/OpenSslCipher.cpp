/*
 * Encrypts and decrypts whole buffers by sending both directions through one helper, which throws
 * when setup fails and returns nullopt when the data cannot be processed. Encryption turns that
 * nullopt into an exception, while decryption hands it to the caller as an ordinary result.
 */
#include "engine/native/OpenSslCipher.h"

#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace km {

namespace {
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::optional<std::string> run(bool encrypting, std::string_view key, std::string_view iv,
                               std::string_view in) {
    if (key.size() != 16 || iv.size() != 16) throw std::invalid_argument("AES-128 needs 16-byte key and IV");
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::bad_alloc();
    // Fetched once: the implicit fetch behind EVP_aes_128_cbc() cost as much as ciphering a
    // small body. Kept for the process's life, like OpenSSL's own cached algorithms.
    static EVP_CIPHER* const aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    if (!aes) throw std::runtime_error("no AES-128-CBC in OpenSSL");
    if (EVP_CipherInit_ex2(ctx.get(), aes, bytes(key), bytes(iv), encrypting ? 1 : 0, nullptr) != 1)
        throw std::runtime_error("EVP_CipherInit_ex2 failed");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
    // Padding adds 1 to 16 bytes, so 16 spare bytes are enough: 20 bytes of input become 32,
    // within the 36 reserved here.
    std::string out(in.size() + 16, '\0');
    int len = 0;
    int total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len, bytes(in), static_cast<int>(in.size())) != 1)
        return std::nullopt;
    total = len;
    // When decrypting, the last block is held back until this call, which checks its padding;
    // malformed padding gives nullopt and drops what was already written to out.
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1) return std::nullopt;
    total += len;
    out.resize(static_cast<size_t>(total));
    return out;
}
} // namespace

std::string OpenSslCipher::encrypt(std::string_view key, std::string_view iv, std::string_view plain) {
    std::optional<std::string> out = run(true, key, iv, plain);
    if (!out) throw std::runtime_error("AES encryption failed");
    return *out;
}

std::optional<std::string> OpenSslCipher::decrypt(std::string_view key, std::string_view iv,
                                                  std::string_view cipher) {
    // Padded output is at least one whole block. This test comes before the key check, so a ragged
    // length gives nullopt even with a wrong-sized key.
    if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
    return run(false, key, iv, cipher);
}

} // namespace km
