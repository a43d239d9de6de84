/*
 * Issues and checks session tokens that carry their own data: user id, login time and expiry,
 * joined by dots and closed by an HMAC-SHA256 over that text. Checking needs just the token, the
 * secret and the current time, so processes given the same secret accept each other's tokens. The
 * constructor keys one MAC context, and each later MAC works on a copy of it.
 */
#include "Session.h"

#include <charconv>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>

namespace km::server {

namespace {
// Takes plain digits only, as from_chars alone would accept a minus sign. The largest int64_t has
// 19 digits, but so does 9999999999999999999, which from_chars then reports as out of range.
bool readInt(std::string_view text, int64_t& out) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}
} // namespace

Session::Session(std::string secret, int64_t lifetimeSeconds)
    : mSecret(std::move(secret)), mLifetime(lifetimeSeconds) {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac) throw std::runtime_error("no HMAC in OpenSSL");
    mKeyed.reset(EVP_MAC_CTX_new(hmac), EVP_MAC_CTX_free);
    EVP_MAC_free(hmac); // the context keeps its own reference
    // A writable array, because the OpenSSL parameter takes a non-const pointer; size 0 makes it
    // measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_END};
    if (!mKeyed || EVP_MAC_init(mKeyed.get(), reinterpret_cast<const unsigned char*>(mSecret.data()),
                                mSecret.size(), params) != 1)
        throw std::runtime_error("cannot key the session MAC");
}

std::string Session::mac(std::string_view text) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    // Finishing a MAC uses up its context, so the work is done on a duplicate and the keyed one
    // stays ready for the next call.
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(EVP_MAC_CTX_dup(mKeyed.get()),
                                                                EVP_MAC_CTX_free);
    if (!c ||
        EVP_MAC_update(c.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(c.get(), out, &len, sizeof out) != 1)
        throw std::runtime_error("session MAC failed");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < len; ++i) {
        hex += kHex[out[i] >> 4];
        hex += kHex[out[i] & 15];
    }
    return hex;
}

// User 7, login 1000, now 50 and a lifetime of 60 give "7.1000.110." followed by 64 hex digits.
std::string Session::issue(int64_t userId, int64_t loginMs, int64_t nowSeconds) const {
    std::string body =
        std::to_string(userId) + "." + std::to_string(loginMs) + "." + std::to_string(nowSeconds + mLifetime);
    return body + "." + mac(body);
}

std::optional<Session::Claims> Session::verify(std::string_view token, int64_t nowSeconds) const {
    size_t a = token.find('.');
    if (a == std::string_view::npos) return std::nullopt;
    size_t b = token.find('.', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    size_t c = token.find('.', b + 1);
    if (c == std::string_view::npos) return std::nullopt;
    Claims claims;
    int64_t expiry = 0;
    if (!readInt(token.substr(0, a), claims.userId) ||
        !readInt(token.substr(a + 1, b - a - 1), claims.loginMs) ||
        !readInt(token.substr(b + 1, c - b - 1), expiry))
        return std::nullopt;
    // Covers exactly the text that was signed, without the third dot. Any further dot lands in
    // `got` and spoils its length.
    std::string want = mac(token.substr(0, c));
    std::string_view got = token.substr(c + 1);
    // The lengths must match first, since the comparison reads want.size() bytes from both; its
    // time does not depend on where they differ.
    if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0)
        return std::nullopt;
    // The expiry second itself is already past the session's life.
    if (expiry <= nowSeconds) return std::nullopt;
    return claims;
}

// The same device gets the same tag while the secret stays the same, so log lines can be matched
// without showing the id.
std::string Session::logTag(std::string_view deviceId) const {
    // Under its own label, so a tag is never a MAC a session could use.
    return mac(std::string("log-tag:") + std::string(deviceId)).substr(0, 12);
}

// The result points into the header's own storage and must not outlive it. The first cookie of the
// name wins, and its value may be empty.
std::optional<std::string_view> Session::fromCookieHeader(std::string_view header) {
    std::string_view name = COOKIE_NAME;
    while (!header.empty()) {
        size_t end = header.find(';');
        std::string_view part = header.substr(0, end);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        // Without this exit, end + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace km::server
