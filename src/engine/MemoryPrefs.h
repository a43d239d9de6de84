/*
 * Keeps each value as a variant in an ordered map, so a key has one type at a time, that of its
 * last write. Getters return the default both for a missing key and for one that holds another
 * type.
 */
#pragma once
// In-memory preferences store for unit tests and as the fallback when no store is installed.
// Every write is final at once, so groups and commits are no-ops.
#include "platform/prefs.h"

#include <map>
#include <variant>

namespace km {

class MemoryPrefs : public PreferencesStore {
public:
    using Value = std::variant<int, float, std::string>;

    bool hasKey(std::string_view key) override { return mValues.find(key) != mValues.end(); }
    int getInt(std::string_view key, int defaultValue = 0) override { return read<int>(key, defaultValue); }
    float getFloat(std::string_view key, float defaultValue = 0.0f) override {
        return read<float>(key, defaultValue);
    }
    std::string getString(std::string_view key, std::string_view defaultValue = {}) override {
        return read<std::string>(key, std::string(defaultValue));
    }
    // Fills the caller's string in place, so its buffer can be reused, where getString builds a
    // new one.
    void readString(std::string_view key, std::string& out, std::string_view defaultValue = {}) override {
        auto it = mValues.find(key);
        const std::string* v = it == mValues.end() ? nullptr : std::get_if<std::string>(&it->second);
        out.assign(v ? std::string_view(*v) : defaultValue);
    }
    void setInt(std::string_view key, int value) override { mValues[std::string(key)] = value; }
    void setFloat(std::string_view key, float value) override { mValues[std::string(key)] = value; }
    void setString(std::string_view key, std::string_view value) override {
        mValues[std::string(key)] = std::string(value);
    }
    // Erases through the iterator, so no std::string is built from the key; a missing key is a
    // no-op.
    void deleteKey(std::string_view key) override {
        if (auto it = mValues.find(key); it != mValues.end()) mValues.erase(it);
    }
    const std::map<std::string, Value, std::less<>>& values() const { return mValues; }

private:
    // No conversion between types: after setInt of 3, getFloat with default 1.5 returns 1.5.
    template <class T> T read(std::string_view key, T fallback) const {
        auto it = mValues.find(key);
        if (it == mValues.end()) return fallback;
        if (const T* v = std::get_if<T>(&it->second)) return *v;
        return fallback;
    }
    // The transparent comparator lets find take a string_view without a temporary string.
    std::map<std::string, Value, std::less<>> mValues;
};

} // namespace km
