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

struct StorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Storage {
public:
    virtual ~Storage() = default;
    // The player of that device, made on its first login; records the login time.
    virtual UserRecord login(const std::string& deviceId, int64_t nowMs) = 0;
    virtual std::optional<UserRecord> find(int64_t userId) = 0;
    // Under a lock on the player's row: `decide` sees the stored record and returns the new
    // balance to store, or nothing to leave it. nullopt when there is no such player.
    using Decide = std::function<std::optional<std::string>(const UserRecord&)>;
    virtual std::optional<UserRecord> updateMoney(int64_t userId, int32_t rvCount, const Decide& decide) = 0;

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
};

// "sqlite:PATH" or a PostgreSQL connection string ("postgresql://..." or "postgres://...").
// Throws StorageError with a reason that never repeats the password.
std::unique_ptr<Storage> openStorage(const std::string& url, int connections);

} // namespace km::server
