#pragma once
// The key-value preferences store. Each key holds one int, float or string; reading a key
// with another type gives the default. Every set is durable when it returns.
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
    virtual void setInt(std::string_view key, int value) = 0;
    virtual void setFloat(std::string_view key, float value) = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void deleteKey(std::string_view key) = 0;
};

namespace Prefs {
// The store the game reads and writes; the app installs one at start-up (not owned).
void install(PreferencesStore* store);
PreferencesStore& get();
} // namespace Prefs

} // namespace km
