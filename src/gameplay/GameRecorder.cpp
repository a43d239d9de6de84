/*
 * Keeps the running game's record in the preferences store and reads it back from there on each
 * call. A game starts in begin, which stores its seed, base and possible ticket; record appends
 * moves to the text, and end submits a ticketed game and wipes the keys. inPlay guards both record
 * and end, and wipes a record whose seed or base doesn't parse. Tickets and submissions pass
 * through desk(), which a caller can replace.
 */
#include "gameplay/GameRecorder.h"

#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/random.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace km {

namespace {

class ClientDesk : public GameRecorder::Desk {
public:
    std::optional<GameTicket> takeTicket() override { return LeaderboardClient::Instance().takeTicket(); }
    void prefetchTicket() override { LeaderboardClient::Instance().prefetchTicket(); }
    void submit(const GameSubmission& game) override { LeaderboardClient::Instance().submit(game); }
};

GameRecorder::Desk* gDesk = nullptr;
std::optional<uint32_t> gNextLocalSeed;

// Accepts any 64-bit value; the limit is applied by the callers, where inPlay refuses a larger
// index and drawBase caps it.
std::optional<uint64_t> parseIndex(std::string_view text) {
    uint64_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
    return v;
}

uint32_t localSeed() {
    // The exchange empties the given seed as it reads it, so the next local game draws a random
    // one.
    if (std::optional<uint32_t> given = std::exchange(gNextLocalSeed, std::nullopt)) return *given;
    const auto high = uint32_t(Random::range(0, 1 << 16));
    const auto low = uint32_t(Random::range(0, 1 << 16));
    // Joins two 16-bit halves: high 1 and low 2 give 65538.
    return high << 16 | low;
}

} // namespace

void GameRecorder::setDesk(Desk* desk) {
    gDesk = desk;
}

void GameRecorder::setNextLocalSeed(std::optional<uint32_t> seed) {
    gNextLocalSeed = seed;
}

GameRecorder::Desk& GameRecorder::desk() {
    static ClientDesk client;
    // Looked up on each call, so a desk set later takes effect at once; it must outlive its use
    // here.
    return gDesk ? *gDesk : client;
}

bool GameRecorder::inPlay() {
    PreferencesStore& prefs = Prefs::get();
    // No seed key means no game, which is ordinary and not logged.
    if (!prefs.hasKey(KEY_SEED)) return false;
    const bool seeded = parseSeed(prefs.getString(KEY_SEED)).has_value();
    const std::optional<uint64_t> base = parseIndex(prefs.getString(KEY_DRAWS));
    if (seeded && base && *base <= MAX_DRAW_INDEX) return true;
    Log::error(std::string("the game's record (") + std::string(seeded ? KEY_DRAWS : KEY_SEED) +
               ") is not one the game writes; it is dropped and a new one begins");
    // With the seed key gone, the next call returns at the first test instead of logging again.
    clear();
    return false;
}

void GameRecorder::begin(bool first) {
    PreferencesStore& prefs = Prefs::get();
    // A ticketed game left before anything was played (only restarts) keeps its ticket: the
    // new game draws exactly what that one showed, so nothing is learned by leaving it.
    if (!first && inPlay() && !firstGame() && GameRecorder::ticket()) {
        const std::string moves = movesText();
        // One "R" covers any number of restarts, because record doesn't store a second in a row.
        // Seed, first-game flag and ticket stay as stored.
        if (moves.empty() || moves == "R") {
            prefs.setString(KEY_DRAWS, "0");
            prefs.setString(KEY_MOVES, "");
            return;
        }
    }
    std::optional<GameTicket> ticket;
    if (!first) {
        ticket = desk().takeTicket();
        desk().prefetchTicket();
    }
    std::optional<uint32_t> seed = ticket ? parseSeed(ticket->seed) : std::nullopt;
    if (ticket && !seed) {
        Log::warning("a game ticket came with a seed that is not a 32-bit number; this game is local");
        // Without its ticket the game gets a local seed, and end submits nothing for it.
        ticket.reset();
    }
    if (!seed) seed = localSeed();
    prefs.setString(KEY_SEED, std::to_string(*seed));
    prefs.setString(KEY_DRAWS, "0");
    prefs.setInt(KEY_FIRST, first ? 1 : 0);
    prefs.setString(KEY_MOVES, "");
    // An earlier game's ticket must not stay behind, or end would submit this local game under it.
    if (ticket)
        prefs.setString(KEY_TICKET, ticket->id);
    else if (prefs.hasKey(KEY_TICKET))
        prefs.deleteKey(KEY_TICKET);
}

// A missing or unreadable seed also reads as 0, so only inPlay tells that from a stored 0.
uint32_t GameRecorder::seed() {
    return parseSeed(Prefs::get().getString(KEY_SEED)).value_or(0);
}

uint64_t GameRecorder::drawBase() {
    return std::min(parseIndex(Prefs::get().getString(KEY_DRAWS)).value_or(0), MAX_DRAW_INDEX);
}

void GameRecorder::setDrawBase(uint64_t index) {
    Prefs::get().setString(KEY_DRAWS, std::to_string(index));
}

bool GameRecorder::firstGame() {
    return Prefs::get().getInt(KEY_FIRST) > 0;
}

std::optional<std::string> GameRecorder::ticket() {
    PreferencesStore& prefs = Prefs::get();
    // The key's presence makes a game ticketed, whatever text it holds.
    if (!prefs.hasKey(KEY_TICKET)) return std::nullopt;
    return prefs.getString(KEY_TICKET);
}

std::string GameRecorder::movesText() {
    return Prefs::get().getString(KEY_MOVES);
}

void GameRecorder::record(const GameMove& move) {
    if (!inPlay()) return;
    PreferencesStore& prefs = Prefs::get();
    // Kept between moves: once it has grown, a shot's record costs no allocation.
    static std::string text;
    prefs.readString(KEY_MOVES, text);
    const std::string one = encodeMoves(std::span(&move, 1));
    // The comma is part of the match so that only a whole "R" counts: "S1,R" ends in a restart,
    // while "S1,VR" ends in a revival whose id is "R".
    if (move.kind == GameMove::Kind::Restart && (text == one || text.ends_with("," + one))) return;
    if (!text.empty()) text += ',';
    text += one;
    prefs.setString(KEY_MOVES, text);
}

void GameRecorder::end(int64_t score) {
    if (!inPlay()) return;
    // Has to run before clear, since the ticket and the moves are read from the keys it deletes.
    if (std::optional<std::string> id = ticket()) desk().submit({*id, score, movesText()});
    clear();
    desk().prefetchTicket();
}

void GameRecorder::clear() {
    PreferencesStore& prefs = Prefs::get();
    // Tests each key first, as a local game has no ticket and a damaged record may lack others.
    for (std::string_view key : {KEY_SEED, KEY_DRAWS, KEY_FIRST, KEY_TICKET, KEY_MOVES})
        if (prefs.hasKey(key)) prefs.deleteKey(key);
}

} // namespace km
