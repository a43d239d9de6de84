#pragma once
// Game tickets as the client holds them: "ID.MAC", the MAC an HMAC-SHA256 under the ticket
// secret of the ticket's id, player and seed, so a ticket cannot be made up or moved to another
// player or seed, and one whose stored row is gone or altered no longer checks. Holds nothing
// that changes.
#include "Games.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace km::server {

class TicketSigner {
public:
    // The longest ticket text there is: 32 hex digits, a dot, 64 hex digits.
    static constexpr size_t MAX_TEXT = 97;

    explicit TicketSigner(std::string secret) : mSecret(std::move(secret)) {}
    std::string sign(const std::string& id, int64_t userId, uint32_t seed) const;
    // The id of a ticket text of the right shape; its MAC is checked against the stored row.
    static std::optional<std::string> idOf(std::string_view text);
    // Whether the text is the ticket the server issued as `stored`.
    bool matches(std::string_view text, const GameTicket& stored) const;

    // A fresh ticket id and seed from OpenSSL's generator.
    static std::string newId();
    static uint32_t newSeed();

private:
    std::string mac(const std::string& id, int64_t userId, uint32_t seed) const;
    std::string mSecret;
};

} // namespace km::server
