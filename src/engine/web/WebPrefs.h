#pragma once
// The browser's preferences store: every key lives in localStorage under its own name, its
// value tagged with its type ("i:", "f:", "s:"), so a reload reads back exactly what was set.
// Every set is written through at once, so a closed tab loses nothing acknowledged; inside a
// group (one move of the game) the writes wait for the group's end and then go together, so a
// tab closed mid-move keeps the state from before the move, never half of it. Where
// localStorage is refused (private browsing, a full quota) the game plays on from memory
// after one console line. Before each write it asks whether the save is still this page's
// (another tab may have taken it over, or the site's data been cleared); once it is not, it
// writes nothing ever again, so no mix of two games reaches the storage.
#include "engine/MemoryPrefs.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace km {

namespace WebPrefsCodec {
// "i:42", "f:0.5", "s:text"; nullopt for a value of another shape (not ours).
std::string encode(const MemoryPrefs::Value& value);
std::optional<MemoryPrefs::Value> decode(std::string_view stored);
} // namespace WebPrefsCodec

// Where the values go; the browser's localStorage in the page, a map in tests.
class WebStorage {
public:
    virtual ~WebStorage() = default;
    // Every entry as key and stored text; false when storage is refused.
    virtual bool load(std::vector<std::pair<std::string, std::string>>& out) = 0;
    virtual bool set(const std::string& key, const std::string& value) = 0;
    virtual bool remove(const std::string& key) = 0;
    // Whether this page still owns what is stored; asked before every write.
    virtual bool owned() { return true; }
};

class WebPrefs : public PreferencesStore {
public:
    explicit WebPrefs(WebStorage& storage);

    bool hasKey(std::string_view key) override { return mMemory.hasKey(key); }
    int getInt(std::string_view key, int defaultValue = 0) override {
        return mMemory.getInt(key, defaultValue);
    }
    float getFloat(std::string_view key, float defaultValue = 0.0f) override {
        return mMemory.getFloat(key, defaultValue);
    }
    std::string getString(std::string_view key, std::string_view defaultValue = {}) override {
        return mMemory.getString(key, defaultValue);
    }
    void setInt(std::string_view key, int value) override;
    void setFloat(std::string_view key, float value) override;
    void setString(std::string_view key, std::string_view value) override;
    void deleteKey(std::string_view key) override;
    void beginGroup() override { ++mGroupDepth; }
    void endGroup() override;
    bool canSave() const override { return mSaving; }
    // True once the storage said the save is no longer this page's.
    bool lost() const { return mLost; }

private:
    void store(std::string_view key);
    void writeThrough(const std::string& key);
    void refused(const char* what);

    WebStorage& mStorage;
    MemoryPrefs mMemory;
    bool mSaving = true;
    bool mLost = false;
    int mGroupDepth = 0;
    std::set<std::string, std::less<>> mHeld; // keys written inside the open group
};

} // namespace km
