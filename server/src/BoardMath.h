#pragma once
// What the SQLite and the PostgreSQL boards share: how a board is keyed, how scores fall into
// counted buckets and how ranks follow from the counts.
//
// A player's rank is 1 + the number of players with a higher score, so equal scores share one.
// Counting the rows above a score costs a scan as long as the board, so each board keeps counts
// of its players per score and per bucket of BUCKET_WIDTH scores, changed in the transaction
// that changes a best score: a rank is the sum of the counts of the buckets above the player's
// bucket plus the counts of the scores above theirs within it, a few hundred index entries at
// most whatever the board's size.
#include "Boards.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace km::server {

inline constexpr int64_t BUCKET_WIDTH = 1024;
// The all-time board's key; a week's board is keyed by its Monday, YYYYMMDD.
inline constexpr int64_t ALL_TIME = 0;
inline constexpr int AROUND = 5; // rows shown above and below the player

// Scores are 0 or more (Boards::rank refuses others), as the SQL's own division assumes.
inline int64_t bucketOf(int64_t score) {
    return score / BUCKET_WIDTH;
}

// The changes to the counts of a rank call, each key once, in one global order: PostgreSQL
// transactions that take the count rows' locks in the same order never wait on each other in
// a circle.
struct CountChanges {
    std::map<std::pair<int64_t, int64_t>, int64_t> scores;  // (board, score) -> change
    std::map<std::pair<int64_t, int64_t>, int64_t> buckets; // (board, bucket) -> change
    void add(int64_t board, int64_t score, int64_t delta) {
        scores[{board, score}] += delta;
        buckets[{board, bucketOf(score)}] += delta;
    }
};

// One row of a board as the storage reads it, best first.
struct BoardEntry {
    int64_t score = 0;
    std::string name;
};

// The rows around the player with their ranks. `above` nearest first, `below` nearest first;
// `counts` holds the players per score for every score from the lowest row's to the highest's.
inline std::vector<BoardRow> rowsAround(int64_t myRank, int64_t myScore, const std::string& myName,
                                        const std::vector<BoardEntry>& above,
                                        const std::vector<BoardEntry>& below,
                                        const std::map<int64_t, int64_t>& counts) {
    auto rankOf = [&](int64_t score) {
        int64_t higher = myRank - 1;
        if (score > myScore) {
            for (auto it = counts.upper_bound(myScore); it != counts.end() && it->first <= score; ++it)
                higher -= it->second;
        } else if (score < myScore) {
            for (auto it = counts.upper_bound(score); it != counts.end() && it->first <= myScore; ++it)
                higher += it->second;
        }
        return higher + 1;
    };
    std::vector<BoardRow> rows;
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        rows.push_back({rankOf(it->score), it->name, it->score});
    rows.push_back({myRank, myName, myScore});
    for (const BoardEntry& e : below)
        rows.push_back({rankOf(e.score), e.name, e.score});
    return rows;
}

// The first rows of a board with their ranks: equal scores share the first one's.
inline std::vector<BoardRow> rankedTop(const std::vector<BoardEntry>& entries) {
    std::vector<BoardRow> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
        int64_t rank = i > 0 && entries[i].score == entries[i - 1].score ? rows.back().rank : int64_t(i) + 1;
        rows.push_back({rank, entries[i].name, entries[i].score});
    }
    return rows;
}

} // namespace km::server
