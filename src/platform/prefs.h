#pragma once
// The key-value preferences store. Each key holds one int, float or string; reading a key
// with another type gives the default. Reads always see the latest write.
//
// Writes are stored in batches: commit() stores every write made since the last commit in
// one transaction, and the frame loop calls it once at the end of each frame. A write is
// acknowledged when the commit that stores it returns; from then on it survives the process
// being killed.
//
// beginGroup() and endGroup() bracket writes that belong together (one move of the game, over
// many frames). While a group is open commit() stores nothing; the group's writes are stored
// by the first commit after its end, all in one transaction. Groups nest. beginGroup() first
// stores what is pending outside any group. A process that dies with a group open keeps the
// values stored before the group.
#include <string>
#include <string_view>

namespace km {

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual bool hasKey(std::string_view key) = 0;
    virtual int getInt(std::string_view key, int defaultValue = 0) = 0;
    virtual float getFloat(std::string_view key, float defaultValue = 0.0f) = 0;
    virtual std::string getString(std::string_view key, std::string_view defaultValue = {}) = 0;
    // getString into `out`, reusing its room: for values the game reads on every move.
    virtual void readString(std::string_view key, std::string& out, std::string_view defaultValue = {}) {
        out = getString(key, defaultValue);
    }
    virtual void setInt(std::string_view key, int value) = 0;
    virtual void setFloat(std::string_view key, float value) = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void deleteKey(std::string_view key) = 0;

    // A store kept in memory has nothing to batch: these do nothing.
    virtual void beginGroup() {}
    virtual void endGroup() {}
    virtual void commit() {}
    // False when nothing written this session will be kept (a read-only or unopenable file).
    virtual bool canSave() const { return true; }
};

namespace Prefs {
// The store the game reads and writes; the app installs one at start-up (not owned).
void install(PreferencesStore* store);
PreferencesStore& get();
} // namespace Prefs

} // namespace km
