/*
 * Fills a ranking board from server answers that arrive later through listener callbacks. Opening
 * the panel or switching tabs goes through show, which resets the page, takes a new ask number and
 * requests the top rows and the player's standing under it. Each callback compares its number with
 * the latest one and drops anything older. Renaming runs on its own counter, so switching tabs
 * does not cancel it, and a successful rename calls show again to reload the current board.
 */
#include "ui/LeaderboardPanel.h"

#include "ui/Tips.h"
#include "ui/UIManager.h"

namespace km {

namespace {
const Color LABEL_ON = Color::white();
// Channels run from 0 to 1, so each byte is divided by 255: 0x6B is 107, giving about 0.42.
const Color LABEL_OFF = {0x6B / 255.0f, 0x42 / 255.0f, 0x26 / 255.0f, 1};
} // namespace

const HandlerTable<LeaderboardPanel>& LeaderboardPanel::handlers() {
    static const HandlerTable<LeaderboardPanel> table{
        {"DoClose", &LeaderboardPanel::DoClose},
        {"DoWeek", &LeaderboardPanel::DoWeek},
        {"DoAll", &LeaderboardPanel::DoAll},
        {"DoRename", &LeaderboardPanel::DoRename},
    };
    return table;
}

void LeaderboardPanel::OnStart() {
    for (size_t i = 0; i < ROWS; ++i) {
        const std::string prefix = "Row" + std::to_string(i);
        Row& row = mRows[i];
        row.root = &getTransformWithName(prefix);
        row.rank = getTransformWithName(prefix + "Rank").getComponent<Text>();
        row.name = getTransformWithName(prefix + "Name").getComponent<Text>();
        row.score = getTransformWithName(prefix + "Score").getComponent<Text>();
    }
    mStatus = getTransformWithName("Status").getComponent<Text>();
    mMyRank = getTransformWithName("MyRank").getComponent<Text>();
    mMyName = getTransformWithName("MyName").getComponent<Text>();
    mWeekOn = &getTransformWithName("WeekOn");
    mAllOn = &getTransformWithName("AllOn");
    mWeekLabel = getTransformWithName("WeekLabel").getComponent<Text>();
    mAllLabel = getTransformWithName("AllLabel").getComponent<Text>();
    // Must come last: show dereferences the row roots and tab objects looked up above.
    show(BoardKind::Week);
}

void LeaderboardPanel::setText(Text* text, const std::string& value) {
    if (text) text->text = value;
}

LeaderboardPanel::~LeaderboardPanel() {
    LeaderboardClient& lb = LeaderboardClient::Instance();
    // Unregisters only if this panel is still the listener, so a listener set since then keeps its
    // place.
    if (lb.listener() == this) lb.setListener(nullptr);
}

void LeaderboardPanel::show(BoardKind board) {
    mBoard = board;
    // Both requests below share this number. From 1, the first show asks with 3 and the next with
    // 5, so a late answer carrying 3 is ignored.
    mAsk += 2;
    mWeekOn->setActive(board == BoardKind::Week);
    mAllOn->setActive(board == BoardKind::All);
    // The chosen tab's label is white on the red plate, the other brown on the pale one.
    if (mWeekLabel) mWeekLabel->color = board == BoardKind::Week ? LABEL_ON : LABEL_OFF;
    if (mAllLabel) mAllLabel->color = board == BoardKind::All ? LABEL_ON : LABEL_OFF;
    for (Row& row : mRows)
        row.root->setActive(false);
    mStatus->gameObject().setActive(true);
    setText(mStatus, TEXT_LOADING);
    setText(mMyRank, TEXT_NONE);
    LeaderboardClient& lb = LeaderboardClient::Instance();
    lb.setListener(this);
    lb.top(board, int(ROWS), mAsk);
    lb.me(board, mAsk);
}

void LeaderboardPanel::onTop(uint64_t ask, const std::optional<std::vector<BoardRow>>& rows) {
    if (ask != mAsk) return;
    if (!rows) {
        setText(mStatus, TEXT_OFFLINE);
        return;
    }
    // Caps the answer at the rows the page has. With 3 entries, Row0 to Row2 are filled, Row3 to
    // Row9 stay hidden and the status line goes away; with 0, the status line stays and reads as
    // empty.
    size_t shown = std::min(rows->size(), ROWS);
    for (size_t i = 0; i < ROWS; ++i) {
        Row& row = mRows[i];
        row.root->setActive(i < shown);
        if (i >= shown) continue;
        const BoardRow& r = (*rows)[i];
        setText(row.rank, std::to_string(r.rank));
        setText(row.name, r.name);
        setText(row.score, std::to_string(r.score));
    }
    mStatus->gameObject().setActive(shown == 0);
    setText(mStatus, TEXT_EMPTY);
}

void LeaderboardPanel::onStanding(uint64_t ask, const std::optional<BoardStanding>& standing) {
    if (ask != mAsk) return;
    if (!standing) {
        setText(mMyRank, TEXT_OFFLINE);
        return;
    }
    // An answer without a rank means the player is not placed, which differs from no answer at
    // all; the name shown is then left as it was.
    setText(mMyRank, standing->rank ? std::to_string(*standing->rank) : TEXT_EMPTY);
    // The player's own name is the one on the player's row.
    if (standing->rank)
        for (const BoardRow& r : standing->around)
            if (r.rank == *standing->rank) setText(mMyName, r.name);
}

void LeaderboardPanel::onName(uint64_t ask, const std::optional<std::string>& name) {
    if (ask != mRenameAsk || !mRenaming) return;
    // Cleared before the failure check, so the button works again after a failed rename too.
    mRenaming = false;
    if (!name) {
        if (Tips* tips = Tips::Instance()) tips->Init(TEXT_OFFLINE);
        return;
    }
    setText(mMyName, *name);
    // The boards show the new name too.
    show(mBoard);
}

void LeaderboardPanel::DoClose(GameObject*) {
    UIManager::Instance().closeTopView();
}

void LeaderboardPanel::DoWeek(GameObject*) {
    if (mBoard != BoardKind::Week) show(BoardKind::Week);
}

void LeaderboardPanel::DoAll(GameObject*) {
    if (mBoard != BoardKind::All) show(BoardKind::All);
}

void LeaderboardPanel::DoRename(GameObject*) {
    // One rename at a time: further presses are ignored until onName accepts the answer.
    if (mRenaming) return;
    mRenaming = true;
    mRenameAsk += 2;
    LeaderboardClient& lb = LeaderboardClient::Instance();
    lb.setListener(this);
    lb.rename(mRenameAsk);
}

} // namespace km
