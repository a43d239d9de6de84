// The store's checkpoint thread against the main thread's commits.
#include "engine/native/SqlitePrefs.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace km {
namespace {

namespace fs = std::filesystem;

// Checkpoints run on the store's own thread while the main thread commits.
TEST(SqlitePrefsCheckpointThreadTest, JournalStaysSmallAndEveryValueLands) {
    char tmpl[] = "/tmp/km-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path file = dir / "prefs.db";
    RecordingLogSink log;
    Log::setSink(&log);
    const std::string board(4000, 'm');
    {
        SqlitePrefs::Options options;
        options.checkpointPages = 32;
        SqlitePrefs prefs(file, options);
        for (int frame = 0; frame < 120; ++frame) {
            prefs.setString("MapData", board + std::to_string(frame));
            prefs.setInt("key_coin", frame);
            prefs.commit();
            usleep(16000); // the rest of a frame
        }
        EXPECT_GT(prefs.checkpointsDone(), 0);
        // Without checkpoints the journal would hold every frame: some 1.4 MB.
        EXPECT_LT(fs::file_size(dir / "prefs.db-wal"), 1u << 20);
    }
    {
        SqlitePrefs prefs(file);
        EXPECT_EQ(prefs.getInt("key_coin"), 119);
        EXPECT_EQ(prefs.getString("MapData"), board + "119");
    }
    EXPECT_TRUE(log.lines.empty());
    Log::setSink(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
} // namespace km
