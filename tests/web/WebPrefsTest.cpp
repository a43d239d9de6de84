#include "engine/web/WebPrefs.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>

namespace km {
namespace {

// localStorage as a map; it can refuse reads or writes, as private browsing or a full quota does.
class FakeStorage : public WebStorage {
public:
    bool load(std::vector<std::pair<std::string, std::string>>& out) override {
        if (refuseLoad) return false;
        for (const auto& entry : entries)
            out.push_back(entry);
        return true;
    }
    bool set(const std::string& key, const std::string& value) override {
        ++writes;
        if (refuseWrites) return false;
        entries[key] = value;
        return true;
    }
    bool remove(const std::string& key) override {
        ++writes;
        if (refuseWrites) return false;
        entries.erase(key);
        return true;
    }
    bool owned() override {
        ++ownerChecks;
        return !taken;
    }
    std::map<std::string, std::string> entries;
    bool refuseLoad = false, refuseWrites = false;
    bool taken = false; // another tab owns the save now, or the site's data was cleared
    int writes = 0, ownerChecks = 0;
};

struct SinkScope {
    RecordingLogSink sink;
    SinkScope() { Log::setSink(&sink); }
    ~SinkScope() { Log::setSink(nullptr); }
    size_t warnings() const {
        size_t n = 0;
        for (const auto& line : sink.lines)
            n += line.level == LogLevel::Warning;
        return n;
    }
};

uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

TEST(WebPrefsCodec, EveryValueComesBackExactly) {
    const MemoryPrefs::Value values[] = {0,
                                         -1,
                                         INT_MAX,
                                         INT_MIN,
                                         0.1f,
                                         -3.5e-20f,
                                         1e30f,
                                         16777217.0f,
                                         std::string(),
                                         std::string("i:7"),
                                         std::string("{\"a\":[1,2]}\n\xE7\xBA\xA2")};
    for (const auto& value : values) {
        std::string text = WebPrefsCodec::encode(value);
        auto back = WebPrefsCodec::decode(text);
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(back->index(), value.index()) << text;
        if (const float* f = std::get_if<float>(&value))
            EXPECT_EQ(bitsOf(std::get<float>(*back)), bitsOf(*f)) << text;
        else
            EXPECT_EQ(*back, value) << text;
    }
}

TEST(WebPrefsCodec, TextsOfAnotherShapeAreNotValues) {
    for (const char* text : {"", "s", "x:1", "i:", "i:12a", "i: 3", "i:99999999999", "f:", "f:abc", "f:1.5x",
                             "3f2a-device-id", "S:upper"})
        EXPECT_FALSE(WebPrefsCodec::decode(text)) << text;
}

TEST(WebPrefs, ReadsWhatWasStoredAndWritesEverySetThrough) {
    SinkScope log;
    FakeStorage storage;
    storage.entries = {
        {"Coin", "i:2048"}, {"Volume", "f:0.5"}, {"MapData", "s:[[2,0]]"}, {"korrimo-device-id", "3f2a-1b"}};
    WebPrefs prefs(storage);
    EXPECT_EQ(prefs.getInt("Coin"), 2048);
    EXPECT_EQ(prefs.getFloat("Volume"), 0.5f);
    EXPECT_EQ(prefs.getString("MapData"), "[[2,0]]");
    EXPECT_FALSE(prefs.hasKey("korrimo-device-id"));    // not a value of ours
    EXPECT_EQ(prefs.getString("Coin", "none"), "none"); // another type gives the default

    prefs.setInt("Coin", 7);
    EXPECT_EQ(storage.entries["Coin"], "i:7"); // at once, not at a commit
    prefs.setString("MapData", "[]");
    EXPECT_EQ(storage.entries["MapData"], "s:[]");
    prefs.deleteKey("Volume");
    EXPECT_EQ(storage.entries.count("Volume"), 0u);
    EXPECT_FALSE(prefs.hasKey("Volume"));

    // A page opened again reads the same.
    WebPrefs reopened(storage);
    EXPECT_EQ(reopened.getInt("Coin"), 7);
    EXPECT_EQ(reopened.getString("MapData"), "[]");
    EXPECT_TRUE(prefs.canSave());
    EXPECT_EQ(log.warnings(), 0u);
}

// A move's writes go to localStorage together at the group's end: a tab closed mid-move
// (nested groups included) leaves the values from before the move, never part of it.
TEST(WebPrefs, GroupWritesWaitForTheGroupsEnd) {
    SinkScope log;
    FakeStorage storage;
    storage.entries = {{"Score", "i:10"}, {"MapData", "s:[[2,0]]"}, {"Coin", "i:3"}};
    WebPrefs prefs(storage);
    prefs.beginGroup();
    prefs.setInt("Score", 14);
    prefs.beginGroup();
    prefs.deleteKey("MapData");
    prefs.setInt("Score", 18);
    prefs.endGroup();
    prefs.setString("Fresh", "x");
    prefs.commit();                       // the frame's commit stores nothing of an open group
    EXPECT_EQ(prefs.getInt("Score"), 18); // reads see the latest write
    EXPECT_FALSE(prefs.hasKey("MapData"));

    WebPrefs closedMidMove(storage);
    EXPECT_EQ(closedMidMove.getInt("Score"), 10);
    EXPECT_EQ(closedMidMove.getString("MapData"), "[[2,0]]");
    EXPECT_FALSE(closedMidMove.hasKey("Fresh"));

    prefs.endGroup();
    prefs.endGroup(); // one end too many changes nothing
    EXPECT_EQ(storage.entries["Score"], "i:18");
    EXPECT_EQ(storage.entries.count("MapData"), 0u);
    EXPECT_EQ(storage.entries["Fresh"], "s:x");
    prefs.setInt("Coin", 4); // outside a group, through at once again
    EXPECT_EQ(storage.entries["Coin"], "i:4");
    EXPECT_EQ(log.warnings(), 0u);
}

TEST(WebPrefs, RefusedStoragePlaysOnInMemoryAfterOneLine) {
    {
        SinkScope log;
        FakeStorage storage;
        storage.refuseLoad = storage.refuseWrites = true;
        WebPrefs prefs(storage);
        prefs.setInt("Coin", 5);
        prefs.setString("MapData", "[[4,1]]");
        prefs.deleteKey("Coin");
        EXPECT_FALSE(prefs.hasKey("Coin"));
        EXPECT_EQ(prefs.getString("MapData"), "[[4,1]]");
        EXPECT_FALSE(prefs.canSave());
        EXPECT_EQ(storage.writes, 0); // refused once, not asked again
        EXPECT_EQ(log.warnings(), 1u);
    }
    {
        // The quota runs out mid-game: the values stay readable, one line says so.
        SinkScope log;
        FakeStorage storage;
        WebPrefs prefs(storage);
        prefs.setInt("Coin", 1);
        storage.refuseWrites = true;
        for (int i = 0; i < 3; ++i)
            prefs.setInt("Coin", 10 + i);
        EXPECT_EQ(prefs.getInt("Coin"), 12);
        EXPECT_FALSE(prefs.canSave());
        EXPECT_EQ(storage.writes, 2);
        EXPECT_EQ(log.warnings(), 1u);
    }
}

// Once the save is another page's (a tab that took it over, storage cleared under the game),
// nothing more is written: not the rest of an open group, not a later set, not even after
// the storage answers as ours again. The game plays on in memory without a line of its own.
TEST(WebPrefs, WritesNothingOnceTheSaveIsNoLongerThisPages) {
    struct Case {
        const char* name;
        bool inGroup;
    };
    for (const Case& c : {Case{"a plain set", false}, Case{"a group's end", true}}) {
        SCOPED_TRACE(c.name);
        SinkScope log;
        FakeStorage storage;
        storage.entries = {{"Score", "i:10"}, {"MapData", "s:[[2,0]]"}};
        WebPrefs prefs(storage);
        prefs.setInt("Score", 12);
        EXPECT_EQ(storage.entries["Score"], "i:12");
        EXPECT_GE(storage.ownerChecks, 1); // asked before the write, not only after
        if (c.inGroup) prefs.beginGroup();
        prefs.setInt("Score", 16);
        prefs.deleteKey("MapData");
        storage.taken = true;
        prefs.setInt("Score", 20); // refused at once, or held to the group's end and refused there
        if (c.inGroup) prefs.endGroup();
        const int writes = storage.writes;
        storage.taken = false;
        prefs.setInt("Coin", 3);
        prefs.commit();
        EXPECT_EQ(storage.writes, writes);
        EXPECT_EQ(storage.entries["Score"], c.inGroup ? "i:12" : "i:16");
        EXPECT_EQ(storage.entries.count("MapData"), c.inGroup ? 1u : 0u);
        EXPECT_EQ(storage.entries.count("Coin"), 0u);
        EXPECT_TRUE(prefs.lost());
        EXPECT_FALSE(prefs.canSave());
        EXPECT_EQ(prefs.getInt("Coin"), 3);
        EXPECT_EQ(log.warnings(), 0u);
    }
}

} // namespace
} // namespace km
