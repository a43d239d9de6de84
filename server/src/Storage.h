#pragma once
// Where players and their balances live: one interface, a SQLite file or a PostgreSQL
// database behind it. Every change is durable when the call returns. Any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace km::server {

struct UserRecord {
    int64_t userId = 0;
    std::string deviceId;
    std::string money = "0"; // decimal text, two decimals once written by a sync
    int64_t createTime = 0;  // milliseconds since the epoch
    int64_t loginTime = 0;
    int32_t rvCount = 0;
};

// One line of a device's event log, as the collector received it. `line` is the line
// itself; the other fields are read from it (empty or 0 where it does not say).
struct EventRecord {
    std::string deviceId;
    std::string log;    // which of the device's logs; empty for logs sent without an id
    int64_t offset = 0; // where the line's batch starts in that log
    int32_t seq = 0;    // the line's place in its batch
    std::string backend;
    std::string name;
    std::string distinctId;
    int64_t timeMs = 0;
    std::string line;
};

// One fill of the server's ad network, bound to the player whose session asked for it.
// Times are the server's, in milliseconds since the epoch; 0 while it has not happened.
struct AdView {
    std::string viewId; // opaque, made by the server
    int64_t userId = 0;
    std::string format;
    std::string placement;
    std::string use = "envelope"; // what it pays for ("envelope" or "revival"), told at its start
    std::string creativeId;
    int64_t lengthMs = 0;
    int64_t fillMs = 0;
    int64_t startMs = 0;
    int64_t completeMs = 0;
    bool rewarded = false; // a verified rewarded view: evidence for one envelope
    int64_t ledgerId = 0;  // the ledger row that used it as evidence; 0: unused
};

// One accepted change of a balance. Rows are only ever appended. "opening" rows carry a
// balance over from before the ledger (or set by the operator) as the first row of an
// account; "credit" rows are envelopes credited by a sync.
struct LedgerRow {
    int64_t id = 0; // ascending in the order rows were written
    int64_t userId = 0;
    std::string deviceId;
    std::string before;
    std::string after;
    int64_t steps = 0;   // envelopes between before and after
    int64_t views = 0;   // how many of them verified views back
    std::string viewIds; // those views, comma-separated
    int64_t timeMs = 0;
    std::string requestId; // made by the server for the request that wrote it
    std::string kind;      // "opening" or "credit"
};

// A sync whose claim went past what the evidence backs: the device is flagged by it.
struct Refusal {
    int64_t userId = 0;
    int64_t timeMs = 0;
    int64_t claimed = 0;  // envelope steps claimed; 0 when the balance lay off the chain
    int64_t credited = 0; // of which backed and credited
};

struct StorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Storage {
public:
    virtual ~Storage() = default;
    // The player of that device, made on its first login; records the login time.
    virtual UserRecord login(const std::string& deviceId, int64_t nowMs) = 0;
    virtual std::optional<UserRecord> find(int64_t userId) = 0;

    // What a credit is judged on, read under the lock on the player's row.
    struct CreditState {
        UserRecord user;
        int64_t unusedViews = 0;   // verified rewarded views no ledger row has used yet
        int64_t unbackedSteps = 0; // steps credited so far without a view
        int64_t stepsLastHour = 0; // steps credited in the hour before now
        int64_t stepsLastDay = 0;
    };
    struct CreditPlan {
        std::optional<LedgerRow> row;   // appended (with `views` of the oldest unused views) when set
        std::optional<Refusal> refusal; // recorded when set
    };
    using Judge = std::function<CreditPlan(const CreditState&)>;
    // Under a lock on the player's row: `judge` sees the state and says what to write; the row,
    // the views it uses, the new balance and any refusal are durable together. nullopt when there
    // is no such player.
    virtual std::optional<UserRecord> credit(int64_t userId, int64_t nowMs, const Judge& judge) = 0;

    virtual void addView(const AdView& view) = 0;
    // Marks the player's view started for `use` (once: a later start changes neither). false when
    // the player has no such view.
    virtual bool startView(int64_t userId, const std::string& viewId, const std::string& use,
                           int64_t nowMs) = 0;
    // Ends the player's view: on its first completion `verify` says whether it is a verified
    // rewarded view (counted in the player's rv_count); later ones are not. nullopt when the
    // player has no such view.
    using Verify = std::function<bool(const AdView&)>;
    virtual std::optional<bool> completeView(int64_t userId, const std::string& viewId, int64_t nowMs,
                                             const Verify& verify) = 0;

    // Everything the audit and the report read, in id order (ledger rows by player, then id).
    virtual void forEachUser(const std::function<void(const UserRecord&)>& visit) = 0;
    virtual void forEachLedgerRow(const std::function<void(const LedgerRow&)>& visit) = 0;
    virtual void forEachView(const std::function<void(const AdView&)>& visit) = 0;
    virtual void forEachRefusal(const std::function<void(const Refusal&)>& visit) = 0;

    // Stores a batch of a device's log lines, [offset, next) of its log `log`, all or none. A
    // batch is known by its device, log and the offset it starts at: when that batch is
    // already there nothing is stored and the answer is the first one's end, where the device
    // goes on from.
    struct Stored {
        bool duplicate = false;
        int64_t next = 0;
    };
    virtual Stored storeEvents(const std::string& deviceId, const std::string& log, int64_t offset,
                               int64_t next, const std::vector<EventRecord>& events) = 0;
    // Every stored event, by device, log, offset and place in the batch.
    virtual void forEachEvent(const std::function<void(const EventRecord&)>& visit) = 0;

    // Sessions. A session holds while the login it came from is the player's last one and
    // that login was not revoked; both are read here, in one look.
    struct SessionState {
        std::string deviceId;
        int64_t loginTime = 0;    // the player's last login, ms
        int64_t revokedLogin = 0; // the login whose sessions were revoked last; 0: none
    };
    virtual std::optional<SessionState> sessionState(int64_t userId) = 0;
    // Ends every session of the device's last login, durably. False when there is no such device.
    virtual bool revokeSessions(const std::string& deviceId) = 0;
    // Whether the device has a player already (a login would make none).
    virtual bool knownDevice(const std::string& deviceId) = 0;
    // The login of a device that has a player: as login, but nothing when it has none, so a
    // first login can be judged before its account is made.
    virtual std::optional<UserRecord> loginKnown(const std::string& deviceId, int64_t nowMs) = 0;
};

// "sqlite:PATH" or a PostgreSQL connection string ("postgresql://..." or "postgres://...").
// Throws StorageError with a reason that never repeats the password.
std::unique_ptr<Storage> openStorage(const std::string& url, int connections);

} // namespace km::server
