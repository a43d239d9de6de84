/*
 * Loads every account, ad view and ledger row into memory, then replays each account's rows in the
 * order the storage delivered them, carrying the balance from one row to the next. Each credit is
 * held against the chain for its steps and against the views it names. A last pass goes the other
 * way, from the views back to the rows. Nothing stops at a mismatch: all are gathered as text and
 * the storage is only read.
 */
#include "Audit.h"

#include <map>
#include <set>
#include <sstream>

namespace km::server {

namespace {
// Empty pieces are dropped, so an empty text gives no ids and "a,,b" gives two.
std::vector<std::string> split(const std::string& ids) {
    std::vector<std::string> out;
    std::stringstream in(ids);
    std::string id;
    while (std::getline(in, id, ','))
        if (!id.empty()) out.push_back(id);
    return out;
}

// Two balances are the same when they show the same; a text that is no amount matches nothing.
bool sameAmount(const std::string& a, const std::string& b) {
    std::optional<Money> x = Money::parse(a), y = Money::parse(b);
    return x && y && x->toF2() == y->toF2();
}
} // namespace

AuditResult audit(Storage& storage, const RewardChain& chain, int64_t allowanceSteps) {
    AuditResult out;
    std::map<int64_t, UserRecord> users;
    storage.forEachUser([&](const UserRecord& u) { users[u.userId] = u; });
    std::map<std::string, AdView> views;
    storage.forEachView([&](const AdView& v) { views[v.viewId] = v; });
    std::map<int64_t, std::vector<LedgerRow>> rows;
    storage.forEachLedgerRow([&](const LedgerRow& r) { rows[r.userId].push_back(r); });
    out.accounts = int64_t(users.size());

    // Row 0 stands for the account as a whole and is left out of the text.
    auto mismatch = [&](int64_t user, int64_t row, const std::string& what) {
        out.mismatches.push_back("account " + std::to_string(user) +
                                 (row ? " row " + std::to_string(row) : std::string()) + ": " + what);
    };
    std::set<std::string> used;
    std::map<std::string, int64_t> usedBy; // view -> the row that names it
    // Must run before the walk below, whose rows[userId] adds empty lists: here every list has a
    // first row to name.
    for (const auto& [userId, list] : rows)
        if (!users.count(userId)) mismatch(userId, list.front().id, "rows of an account that does not exist");

    for (const auto& [userId, user] : users) {
        // An account without an opening row has to start from zero, and one without rows has to
        // hold zero.
        std::string balance = "0";
        int64_t unbacked = 0;
        const std::vector<LedgerRow>& list = rows[userId];
        for (size_t i = 0; i < list.size(); ++i) {
            const LedgerRow& r = list[i];
            ++out.rows;
            if (r.deviceId != user.deviceId) mismatch(userId, r.id, "the row names another device");
            if (r.kind == "opening") {
                if (i != 0) mismatch(userId, r.id, "an opening row after the first");
                if (r.steps != 0 || r.views != 0 || !r.viewIds.empty() || !sameAmount(r.before, r.after))
                    mismatch(userId, r.id, "an opening row that changes the balance");
                // The opening amount is taken as it stands, since no earlier row could confirm it.
                balance = r.after;
                continue;
            }
            if (r.kind != "credit") mismatch(userId, r.id, "a row of unknown kind \"" + r.kind + "\"");
            if (!sameAmount(r.before, balance))
                mismatch(userId, r.id, "starts at " + r.before + " where the rows before end at " + balance);
            std::optional<Money> before = Money::parse(r.before), after = Money::parse(r.after);
            RewardChain::Walk walk = before && after ? chain.walk(*before, *after) : RewardChain::Walk{};
            if (walk.verdict != RewardChain::Verdict::Reached || walk.steps != r.steps)
                mismatch(userId, r.id,
                         r.before + " to " + r.after + " is not " + std::to_string(r.steps) +
                             " envelope steps");
            // Fewer views than steps is allowed here: 3 steps naming "a,b" with views 2 passes,
            // and the third step counts as unbacked below.
            std::vector<std::string> ids = split(r.viewIds);
            if (int64_t(ids.size()) != r.views || r.views > r.steps)
                mismatch(userId, r.id,
                         "names " + std::to_string(ids.size()) + " views for " + std::to_string(r.views) +
                             " of " + std::to_string(r.steps) + " steps");
            for (const std::string& id : ids) {
                auto v = views.find(id);
                if (v == views.end()) {
                    mismatch(userId, r.id, "uses view " + id + ", which does not exist");
                } else if (v->second.userId != userId) {
                    mismatch(userId, r.id, "uses view " + id + " of another account");
                } else if (!v->second.rewarded) {
                    mismatch(userId, r.id, "uses view " + id + ", which is not a verified rewarded view");
                } else if (v->second.ledgerId != r.id) {
                    mismatch(userId, r.id,
                             "uses view " + id + ", which is marked used by row " +
                                 std::to_string(v->second.ledgerId));
                }
                // The set spans all accounts, so a repeat is found within one row, between rows
                // and between players.
                if (!used.insert(id).second) mismatch(userId, r.id, "uses view " + id + " a second time");
                usedBy[id] = r.id;
            }
            // The minimum keeps a row with surplus views from paying for others: 5 steps with 3
            // views add 2, 4 steps with 6 views add 0, not -2. The total never falls, so once over
            // the allowance each later credit is reported too.
            unbacked += r.steps - std::min<int64_t>(r.views, r.steps);
            if (unbacked > allowanceSteps)
                mismatch(userId, r.id,
                         std::to_string(unbacked) + " steps without a view, over the allowance of " +
                             std::to_string(allowanceSteps));
            // Continues from the row's own end even when it was faulty, so one bad row does not
            // make all later ones mismatch.
            balance = r.after;
        }
        if (!sameAmount(user.money, balance))
            mismatch(userId, 0, "holds " + user.money + " where its rows end at " + balance);
    }
    // Only a view no walked row names is reported here; one named by a different row than its mark
    // was already reported above.
    for (const auto& [id, v] : views)
        if (v.ledgerId != 0 && usedBy.find(id) == usedBy.end())
            mismatch(v.userId, v.ledgerId, "view " + id + " is marked used by a row that does not name it");
    return out;
}

} // namespace km::server
