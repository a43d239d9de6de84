/*
 * Turns moves into comma-joined text and back, and plays a list of moves on a BoardModel to learn
 * the score, loss and draw position it leads to. Decoding cuts the text at its commas, hands each
 * piece to decodeOne and gives up at the first bad one. The replay leaves it to the board to
 * refuse a shot or an item, and carries the first-game flag and the restart base from move to
 * move.
 */
#include "gameplay/GameRecord.h"

#include <charconv>

namespace km {

namespace {

bool viewChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// Gives -1 for a non-digit; a shot tests for it, while the hammer and hand leave it to inside() to
// refuse.
int digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

std::optional<GameMove> decodeOne(std::string_view t) {
    if (t.empty()) return std::nullopt;
    const char k = t[0];
    t.remove_prefix(1);
    switch (k) {
    case 'S':
        // The length is tested first because indexing a string_view is unchecked: "S" and "S12"
        // stop here, "S3" goes on to become a shot into column 3.
        if (t.size() != 1 || digit(t[0]) < 0 || digit(t[0]) >= BoardModel::COLUMNS) return std::nullopt;
        return GameMove::shot(digit(t[0]));
    case 'H':
    case 'D': {
        if (t.size() != 2) return std::nullopt;
        const BoardCell c{digit(t[0]), digit(t[1])};
        if (!c.inside()) return std::nullopt;
        return k == 'H' ? GameMove::hammer(c) : GameMove::hand(c);
    }
    case 'V':
        if (t.size() > MAX_VIEW_ID) return std::nullopt;
        // A bare "V" skips this loop and gives a revival with an empty id. A comma is no view
        // character, so an id can't split the list.
        for (char c : t)
            if (!viewChar(c)) return std::nullopt;
        return GameMove::revive(std::string(t));
    case 'R':
        if (!t.empty()) return std::nullopt;
        return GameMove::restart();
    default:
        return std::nullopt;
    }
}

} // namespace

// Row and column must be 0 to 9, since each is written as one character. A shot into column 3, a
// hammer at row 2 column 1 and a restart give "S3,H21,R".
std::string encodeMoves(std::span<const GameMove> moves) {
    std::string out;
    out.reserve(moves.size() * 3);
    for (const GameMove& m : moves) {
        if (!out.empty()) out += ',';
        switch (m.kind) {
        case GameMove::Kind::Shot:
            out += 'S';
            out += char('0' + m.cell.column);
            break;
        case GameMove::Kind::Hammer:
        case GameMove::Kind::Hand:
            out += m.kind == GameMove::Kind::Hammer ? 'H' : 'D';
            out += char('0' + m.cell.row);
            out += char('0' + m.cell.column);
            break;
        case GameMove::Kind::Revive:
            out += 'V';
            out += m.view;
            break;
        case GameMove::Kind::Restart:
            out += 'R';
            break;
        }
    }
    return out;
}

std::optional<std::vector<GameMove>> decodeMoves(std::string_view text, size_t maxMoves) {
    std::vector<GameMove> out;
    // Must come before the loop, where an empty piece is refused; that refusal is also what
    // rejects "S1," and "S1,,S2".
    if (text.empty()) return out;
    size_t start = 0;
    for (;;) {
        // Checked before the next piece is decoded, so an overlong list costs no more than
        // maxMoves decodes.
        if (out.size() >= maxMoves) return std::nullopt;
        const size_t end = text.find(',', start);
        auto move = decodeOne(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (!move) return std::nullopt;
        out.push_back(std::move(*move));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

ReplayResult replayGame(const BoardRules& rules, uint32_t seed, bool firstGame,
                        std::span<const GameMove> moves) {
    ReplayResult r;
    BoardModel board(rules, BoardDraws(seed));
    bool first = firstGame;
    board.newGame(first);
    uint64_t base = 0; // where the draws stood after the last shot: a restart draws from there
    // Moves both the board and the result out, so the caller must return at once. The draw index
    // is read while the board is still whole, and the tallies keep what the moves before the
    // refused one earned.
    auto fail = [&](size_t at) {
        r.valid = false;
        r.failedAt = at;
        r.drawIndex = board.draws().index();
        r.board = std::move(board);
        return std::move(r);
    };
    for (size_t i = 0; i < moves.size(); ++i) {
        const GameMove& m = moves[i];
        EnvelopeInputs inputs;
        inputs.firstGame = first;
        MoveOutcome out;
        switch (m.kind) {
        case GameMove::Kind::Shot:
            out = board.shoot(m.cell.column, inputs);
            if (!out.done) return fail(i);
            ++r.shots;
            // Changes only after an accepted shot, so an item used before the first shot still
            // plays under the first-game inputs.
            first = false;
            base = board.draws().index();
            break;
        case GameMove::Kind::Hammer:
            out = board.hammer(m.cell, inputs);
            if (!out.done) return fail(i);
            ++r.hammers;
            break;
        case GameMove::Kind::Hand:
            out = board.hand(m.cell, inputs);
            if (!out.done) return fail(i);
            ++r.hands;
            break;
        case GameMove::Kind::Revive:
            if (!board.full()) return fail(i);
            out = board.revive();
            r.revivalViews.push_back(m.view);
            break;
        case GameMove::Kind::Restart: {
            // The saved board is read onto a fresh one, whose highest number is the largest it
            // holds; the merge counter is the scene's and does not touch the board.
            const std::vector<SavedBlock> saved = board.saved();
            // Read before the assignment below replaces the board it comes from.
            const int32_t merges = board.mergeCount();
            board = BoardModel(rules, BoardDraws(seed, base));
            board.restore(saved);
            board.setMergeCount(merges);
            board.nextNumbers(first);
            // Skips the tally below, so a restart adds no score and leaves the last move's lost
            // flag standing.
            continue;
        }
        }
        r.score += out.score;
        // Overwritten, not accumulated: only the last move other than a restart decides it.
        r.lost = out.lost;
    }
    r.valid = true;
    r.lost = r.lost && board.full();
    r.drawIndex = board.draws().index();
    r.board = std::move(board);
    return r;
}

// The whole text must be digits: "12x" leaves a rest, "4294967296" overflows, and a sign or
// leading space fails to parse.
std::optional<uint32_t> parseSeed(std::string_view text) {
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
    return v;
}

} // namespace km
