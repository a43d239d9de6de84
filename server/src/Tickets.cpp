/*
 * Makes the text of game tickets and checks it against stored rows. A caller holding text from
 * outside first gets the id with idOf, finds the row by it, then calls matches, which computes the
 * MAC again from that row. sign and matches share mac, so both sides cover the same fields.
 */
#include "Tickets.h"

#include "ServerSettings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace km::server {

namespace {
bool hexText(std::string_view t) {
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
} // namespace

// The dots keep the fields apart: user 12 with seed 3 ends in "12.3", user 1 with seed 23 in
// "1.23".
std::string TicketSigner::mac(const std::string& id, int64_t userId, uint32_t seed) const {
    const std::string text = "ticket." + id + "." + std::to_string(userId) + "." + std::to_string(seed);
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, mSecret.data(), mSecret.size(),
                   reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, sizeof out, &len))
        throw std::runtime_error("ticket MAC failed");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        hex += kHex[out[i] >> 4];
        hex += kHex[out[i] & 15];
    }
    return hex;
}

std::string TicketSigner::sign(const std::string& id, int64_t userId, uint32_t seed) const {
    return id + "." + mac(id, userId, seed);
}

std::optional<std::string> TicketSigner::idOf(std::string_view text) {
    if (text.size() != MAX_TEXT || text[32] != '.') return std::nullopt;
    if (!hexText(text.substr(0, 32)) || !hexText(text.substr(33))) return std::nullopt;
    return std::string(text.substr(0, 32));
}

bool TicketSigner::matches(std::string_view text, const GameTicket& stored) const {
    std::optional<std::string> id = idOf(text);
    if (!id || *id != stored.id) return false;
    const std::string expected = mac(stored.id, stored.userId, stored.seed);
    // idOf has already fixed the length, so 64 digits follow the dot. The comparison takes the
    // same time wherever the first difference lies.
    return CRYPTO_memcmp(expected.data(), text.data() + 33, expected.size()) == 0;
}

std::string TicketSigner::newId() {
    return randomHex(16);
}

uint32_t TicketSigner::newSeed() {
    unsigned char b[4];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random source");
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

} // namespace km::server
