#pragma once
// The weekly and all-time leaderboards: every player's best verified game, ranked. Games reach
// it only from the verifier, once their replay has proven their score. Any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace km::server {

struct ServerSettings;

enum class Board : uint8_t { Week, All };

struct BoardRow {
    int64_t rank = 0; // 1 for the best; players with equal scores share a rank
    std::string name;
    int64_t score = 0;
};

struct Standing {
    int64_t rank = 0;
    int64_t score = 0;
    std::vector<BoardRow> around; // up to five above and five below, the player's own row among them
};

struct RankedGame {
    int64_t gameId = 0; // the verified submission's id
    int64_t userId = 0;
    int64_t score = 0;
    int64_t endedMs = 0; // when the server received it: the week it counts for
};

class Boards {
public:
    virtual ~Boards() = default;
    // Counts a verified game on the board of the week it ended in and on the all-time board,
    // where the player's best stays. The same game counted again changes nothing.
    virtual void rank(const RankedGame& game) = 0;
    // The best `n` (at most 100) of the board as it stands at `nowMs`.
    virtual std::vector<BoardRow> top(Board board, int n, int64_t nowMs) = 0;
    // nullopt while the player has no game on that board.
    virtual std::optional<Standing> me(int64_t userId, Board board, int64_t nowMs) = 0;
    // The player's shown name: two words of the game's list, chosen at the first ask.
    virtual std::string name(int64_t userId) = 0;
    // Chooses the player's words again.
    virtual std::string rename(int64_t userId) = 0;
};

// The boards in the database of `url` (as openStorage takes it), with the settings' time zone
// and name words. Throws StorageError or std::runtime_error with a reason that never repeats
// the password.
std::unique_ptr<Boards> openBoards(const std::string& url, const ServerSettings& settings);

} // namespace km::server
