/*
 * Answers preferences from memory and mirrors each change to the storage as tagged text. The
 * constructor fills memory from the storage once, and nothing is read back from it later. A setter
 * changes memory first and then passes on only the key, so the write takes whatever value memory
 * holds by then. mSaving gates the writes and, once false, stays false, while memory goes on
 * changing.
 */
#include "engine/web/WebPrefs.h"

#include "platform/log.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace km {

namespace WebPrefsCodec {

std::string encode(const MemoryPrefs::Value& value) {
    if (const int* i = std::get_if<int>(&value)) return "i:" + std::to_string(*i);
    if (const float* f = std::get_if<float>(&value)) {
        // Nine significant digits bring every float back bit for bit.
        char text[32];
        // The longest finite text, such as "f:-1.17549435e-38", takes 17 characters, well inside
        // the buffer.
        std::snprintf(text, sizeof text, "f:%.9g", double(*f));
        return text;
    }
    return "s:" + std::get<std::string>(value);
}

std::optional<MemoryPrefs::Value> decode(std::string_view stored) {
    if (stored.size() < 2 || stored[1] != ':') return std::nullopt;
    std::string_view body = stored.substr(2);
    switch (stored[0]) {
    case 's':
        return MemoryPrefs::Value(std::string(body));
    case 'i': {
        int v = 0;
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
        // The number must fill the whole body: "i:42x" stops early and "i:99999999999" overflows
        // an int, so both give nullopt. An empty body is refused here, though "s:" is a valid
        // empty string.
        if (body.empty() || ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
        return MemoryPrefs::Value(v);
    }
    case 'f': {
        // libc++ 13 has no floating-point from_chars.
        std::string copy(body);
        // strtof needs the terminating null that a string_view does not promise, hence the copy.
        char* end = nullptr;
        float v = std::strtof(copy.c_str(), &end);
        if (copy.empty() || end != copy.c_str() + copy.size()) return std::nullopt;
        return MemoryPrefs::Value(v);
    }
    default:
        return std::nullopt;
    }
}

} // namespace WebPrefsCodec

WebPrefs::WebPrefs(WebStorage& storage) : mStorage(storage) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!mStorage.load(entries)) {
        refused("cannot be read");
        return;
    }
    // Fills mMemory directly, not through the setters, so loading writes nothing back.
    for (const auto& [key, text] : entries) {
        std::optional<MemoryPrefs::Value> value = WebPrefsCodec::decode(text);
        if (!value) continue; // another page's entry on the same origin
        if (const int* i = std::get_if<int>(&*value))
            mMemory.setInt(key, *i);
        else if (const float* f = std::get_if<float>(&*value))
            mMemory.setFloat(key, *f);
        else
            mMemory.setString(key, std::get<std::string>(*value));
    }
}

void WebPrefs::refused(const char* what) {
    // Later refusals end here, so the warning is logged once at most.
    if (!mSaving) return;
    mSaving = false;
    Log::warning(std::string("localStorage ") + what +
                 ": the game plays on, but keeps nothing after this page");
}

void WebPrefs::store(std::string_view key) {
    if (!mSaving) return;
    // A key set three times in a group is held once and written once, with its last value.
    if (mGroupDepth > 0) {
        mHeld.emplace(key);
        return;
    }
    writeThrough(std::string(key));
}

// The key as memory holds it now: its value, or removed.
void WebPrefs::writeThrough(const std::string& key) {
    if (!mSaving) return;
    if (!mStorage.owned()) {
        // The page tells the player; a line here would only repeat it.
        mSaving = false;
        mLost = true;
        return;
    }
    auto it = mMemory.values().find(key);
    if (it == mMemory.values().end()) {
        if (!mStorage.remove(key)) refused("refused a removal");
    } else if (!mStorage.set(key, WebPrefsCodec::encode(it->second))) {
        refused("refused a write");
    }
}

void WebPrefs::endGroup() {
    // Groups nest: at depth 2 the inner end only lowers the count to 1, and the outer one writes.
    // An end without a begin does nothing.
    if (mGroupDepth == 0 || --mGroupDepth > 0) return;
    std::set<std::string, std::less<>> held;
    // Empties mHeld before writing, so the next group starts with no keys.
    held.swap(mHeld);
    for (const std::string& key : held)
        writeThrough(key);
}

void WebPrefs::setInt(std::string_view key, int value) {
    mMemory.setInt(key, value);
    store(key);
}

void WebPrefs::setFloat(std::string_view key, float value) {
    mMemory.setFloat(key, value);
    store(key);
}

void WebPrefs::setString(std::string_view key, std::string_view value) {
    mMemory.setString(key, value);
    store(key);
}

void WebPrefs::deleteKey(std::string_view key) {
    mMemory.deleteKey(key);
    store(key);
}

} // namespace km
