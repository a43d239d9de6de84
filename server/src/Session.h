#pragma once
// Signed, expiring sessions: "USER.EXPIRY.MAC", the MAC an HMAC-SHA256 of "USER.EXPIRY"
// under the shared secret, so any server process holding the secret can check one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace km::server {

class Session {
public:
    static constexpr const char* COOKIE_NAME = "km_session";

    Session(std::string secret, int64_t lifetimeSeconds);
    std::string issue(int64_t userId, int64_t nowSeconds) const;
    // The user of a well-formed, correctly signed, unexpired token.
    std::optional<int64_t> verify(std::string_view token, int64_t nowSeconds) const;
    // The token in a Cookie header's "name=value; name=value" list.
    static std::optional<std::string_view> fromCookieHeader(std::string_view header);
    int64_t lifetimeSeconds() const { return mLifetime; }

private:
    std::string mac(std::string_view text) const;
    std::string mSecret;
    int64_t mLifetime;
};

} // namespace km::server
