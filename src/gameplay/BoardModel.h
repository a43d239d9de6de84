#pragma once
// The rules of the board with no scene, no clock and no singletons: the 5 x 7 cells, the ready
// and reserve numbers, the recorded highest number, the draws and the merge count. A shot, a
// hammer, a hand, a revival and a restore are answered with the whole outcome of the move;
// the scene plays it out, the balance lab and the score verifier run it alone. A plain value:
// copy it to try a move.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace km {

struct BoardCell {
    int row = -1;    // 0 (bottom, the launcher's side) to 6
    int column = -1; // 0 (left) to 4
    bool inside() const { return row >= 0 && row < 7 && column >= 0 && column < 5; }
    friend bool operator==(const BoardCell&, const BoardCell&) = default;
};

// What the model needs of the two tables.
struct BoardRules {
    struct Weights {
        int32_t num = 0;               // the highest number the row applies to
        std::array<int32_t, 12> pro{}; // weights of 2, 4, ..., 4096; 0 or less: never
    };
    std::vector<int32_t> numbers;       // the block table's numbers: nothing grows past them
    std::vector<Weights> probabilities; // in file order; the first row for a number counts
};

// The draws of the next numbers: the same 32-bit Mersenne twister and mapping onto a range as
// the game's own source, so a seed draws the same numbers here as in a game. The seed and the
// count of outputs taken are the whole state.
class BoardDraws {
public:
    explicit BoardDraws(uint32_t seed = std::mt19937::default_seed, uint64_t index = 0);
    // Uniform in [lo, hiExclusive); lo, taking nothing, when the range is empty.
    int range(int lo, int hiExclusive);
    uint32_t seed() const { return mSeed; }
    uint64_t index() const { return mIndex; }

private:
    std::mt19937 mEngine;
    uint32_t mSeed;
    uint64_t mIndex = 0;
};

// One block of a saved board, as "MapData" keeps it.
struct SavedBlock {
    int32_t Num = 0;
    int32_t Row = 0;
    int32_t Column = 0;
    bool HaveCoin = false;
    friend bool operator==(const SavedBlock&, const SavedBlock&) = default;
};

// A saved entry a restore left out, and why.
struct BoardDrop {
    enum class Why : uint8_t { RowOutside, ColumnOutside, UnknownNumber, TooMany, CellTaken };
    int entry = 0; // its place in the list given
    Why why = Why::RowOutside;
};

// One step of a move, in the order the board plays them.
struct BoardStep {
    enum class Kind : uint8_t {
        SideMerge, // the neighbour below, left or right slides into the checked block
        TopMerge,  // the checked block slides up into the one above and takes its cell
        ManyMerge, // two to four neighbours slide into the checked block together
        Rise,      // the settle step: a block rises one row into the gap above it
    };
    Kind kind = Kind::Rise;
    BoardCell checked;               // the block whose check found the merge; for a rise, its cell before
    BoardCell into;                  // where the result (or the risen block) rests
    std::array<BoardCell, 4> from{}; // the blocks that slide into `into`, in query order
    std::array<int32_t, 4> coins{};  // coins each of those pairings pays; 0: no coin
    int fromCount = 0;
    int32_t number = 0; // the result's number
    int32_t score = 0;  // 8, 12, 20 or 0
    int merged = 0;     // equal neighbours taken: the merge counters grow by this
    bool coin = false;  // the result carries a coin
    int32_t totalCoins() const { return coins[0] + coins[1] + coins[2] + coins[3]; }
};

// The economy's inputs to the envelope.
struct EnvelopeInputs {
    bool nextRewardPays = true; // the next reward of the list pays more than 0
    int32_t redDialogShow = 5;  // merges needed since the last envelope
    bool firstGame = false;     // the first settled shot of a first game opens one
};

struct MoveOutcome {
    bool done = false;              // false: refused (full column, empty cell, ...); nothing changed
    BoardCell landed;               // the shot's landing cell, or the item's cell
    std::vector<BoardStep> steps;   // every merge and rise, in order
    std::vector<BoardCell> removed; // the hammer's cell, the revival's cleared cells
    BoardCell chainEnd;             // the block whose check ended the move
    int32_t score = 0;              // of all steps
    int32_t coins = 0;              // of all steps
    int merged = 0;                 // of all steps
    bool firstEnvelope = false;     // the first game's envelope opens at the end of the shot
    bool lost = false;              // the board is full and the last check merged nothing
    bool envelopeDue = false;       // the settle step opens the red envelope
    int dropped = 0;                // restore: saved entries that did not fit the board
};

class BoardModel {
public:
    static constexpr int ROWS = 7;
    static constexpr int COLUMNS = 5;
    static constexpr int CELLS = ROWS * COLUMNS;
    static constexpr int32_t FIRST_HIGHEST = 16;

    struct Block {
        int32_t num = 0; // 0: the cell is empty
        bool coin = false;
        // A block the scene is still moving or merging: it fills its cell but is nobody's partner.
        bool held = false;
        uint32_t order = 0; // the board lists its blocks by this: the older first
    };

    explicit BoardModel(const BoardRules& rules, BoardDraws draws = BoardDraws());

    // ---- moves ----
    // Fires the ready number into a column (0 to 4), draws the next pair, and plays the move
    // out to rest.
    MoveOutcome shoot(int column, const EnvelopeInputs& inputs);
    // Smashes a block, then the settle step.
    MoveOutcome hammer(BoardCell cell, const EnvelopeInputs& inputs);
    // Doubles a block (refused when the block table has nothing bigger), then it checks.
    MoveOutcome hand(BoardCell cell, const EnvelopeInputs& inputs);
    // Clears the three rows nearest the launcher.
    MoveOutcome revive();
    // Puts a saved board on an empty one and raises the recorded highest number to its largest
    // (at least 16). Entries outside the board, on a taken cell, with a number the block table
    // lacks, or past 34 are dropped (and listed in `drops` when given); columns close up
    // towards the top.
    MoveOutcome restore(const std::vector<SavedBlock>& saved, std::vector<BoardDrop>* drops = nullptr);
    // An empty board, the highest number back to 16, a fresh pair of next numbers.
    void newGame(bool firstGame);
    // Moves the reserve number to ready and draws a new reserve (both the same at the start).
    void nextNumbers(bool firstGame);
    // The red envelope has shown: the merges count afresh.
    void envelopeShown() { mMergeCount = 0; }

    // ---- the steps a move is made of, for a scene that plays them one at a time ----
    // The row a shot into the column lands in; -1 for a full column or one off the board.
    int landingRow(int column) const;
    // Puts a block on an empty cell, the youngest on the board.
    bool place(BoardCell cell, int32_t num, bool coin = false, bool held = false);
    // A block's check: its equal neighbours (top, bottom, left, right) merge with it. Applied;
    // false when nothing merges.
    bool check(BoardCell cell, BoardStep& step);
    // The settle step's rise: the oldest block with a gap above it rises one row. Applied.
    bool rise(BoardStep& step);
    // The number the hand makes of a block; 0 when it cannot.
    int32_t handNumber(BoardCell cell) const;
    // The result of k equal blocks of `num` merging into one; 0 when the table has no such block.
    int32_t mergeNumber(int32_t num, int k) const;
    bool envelopeDue(const EnvelopeInputs& inputs) const;
    // Raises the recorded highest number; it never falls during a game.
    void raiseHighest(int32_t num);
    void clear(BoardCell cell);

    // ---- state ----
    const Block& at(BoardCell cell) const { return mCells[index(cell)]; }
    int blockCount() const { return mCount; }
    bool full() const { return mCount >= CELLS; }
    // The blocks in the board's order, as a saved board lists them.
    std::vector<SavedBlock> saved() const;
    int32_t ready() const { return mReady; }
    int32_t reserve() const { return mReserve; }
    void setNext(int32_t ready, int32_t reserve);
    int32_t highest() const { return mHighest; }
    int32_t mergeCount() const { return mMergeCount; }
    void setMergeCount(int32_t count) { mMergeCount = count < 0 ? 0 : count; }
    int64_t score() const { return mScore; } // this game's, from its merges
    int64_t coins() const { return mCoins; } // this game's, from its merges
    const BoardDraws& draws() const { return mDraws; }

private:
    struct DrawRow {
        std::array<int32_t, 12> bound; // cumulative; -1 for a number never drawn
        int32_t all = -1;              // -1: no row for this highest number
    };
    static int index(BoardCell c) { return c.row * COLUMNS + c.column; }
    int32_t draw(bool firstGame);
    void resolve(BoardCell cell, const EnvelopeInputs& inputs, MoveOutcome& out);
    void settle(const EnvelopeInputs& inputs, bool first, MoveOutcome& out);
    void add(MoveOutcome& out, const BoardStep& step);
    void closeColumns();

    std::array<Block, CELLS> mCells{};
    std::array<DrawRow, 31> mRows{}; // by the highest number's power of two
    uint32_t mNumbers = 0;           // bit e: the block table has 2^e
    BoardDraws mDraws;
    int mCount = 0;
    uint32_t mOrder = 0;
    int32_t mReady = 0;
    int32_t mReserve = 0;
    int32_t mHighest = FIRST_HIGHEST;
    int32_t mMergeCount = 0;
    int64_t mScore = 0;
    int64_t mCoins = 0;
};

} // namespace km
