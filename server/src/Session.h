#pragma once
// Signed, expiring sessions: "USER.LOGIN.EXPIRY.MAC", the MAC an HMAC-SHA256 of
// "USER.LOGIN.EXPIRY" under the shared secret, so any server process holding the secret can
// check one. LOGIN is the login time (ms) the storage recorded when the session was issued:
// a session holds only while that is still the device's last login and it was not revoked,
// so a new login ends the ones before it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_mac_ctx_st; // OpenSSL's EVP_MAC_CTX

namespace km::server {

class Session {
public:
    static constexpr const char* COOKIE_NAME = "km_session";

    struct Claims {
        int64_t userId = 0;
        int64_t loginMs = 0;
    };

    Session(std::string secret, int64_t lifetimeSeconds);
    std::string issue(int64_t userId, int64_t loginMs, int64_t nowSeconds) const;
    // The claims of a well-formed, correctly signed token whose expiry second is still ahead.
    std::optional<Claims> verify(std::string_view token, int64_t nowSeconds) const;
    // The token in a Cookie header's "name=value; name=value" list, the name matched whole.
    static std::optional<std::string_view> fromCookieHeader(std::string_view header);
    int64_t lifetimeSeconds() const { return mLifetime; }

    // A short keyed hash of a device id, for logs that must tell devices apart without
    // naming them: 12 hex digits, the same for one id under one secret.
    std::string logTag(std::string_view deviceId) const;

private:
    std::string mac(std::string_view text) const;
    std::string mSecret;
    int64_t mLifetime;
    // HMAC-SHA256 keyed with the secret once; each MAC works on a copy. Keying it for every
    // MAC (fetching the algorithm, hashing the key) cost more than the MAC itself.
    std::shared_ptr<evp_mac_ctx_st> mKeyed;
};

} // namespace km::server
