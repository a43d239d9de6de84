/*
 * Checks when a log sink's lines reach the file and what happens when they cannot. Lines gather in
 * memory until a flush, an error or enough waiting text sends them out together, which the tests
 * follow through the sink's count of write calls and the file's contents. The failure cases
 * capture standard error instead. Each test builds its own sink, in a fresh temporary folder where
 * it needs a real file.
 */
#include "engine/native/FileLogSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace km {
namespace {

namespace fs = std::filesystem;

class FileLogSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/km-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }
    // Reads through a separate stream, so it sees only what the sink has handed to the system. A
    // missing file also reads as empty.
    std::string contents() {
        std::ifstream in(mDir / "game.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path mDir;
};

TEST_F(FileLogSinkTest, LinesOfAFrameGoOutInOneWrite) {
    FileLogSink log((mDir / "game.log").string());
    ASSERT_TRUE(log.isOpen());
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        log.write(i % 2 ? LogLevel::Info : LogLevel::Warning, "line " + std::to_string(i));
        expected += (i % 2 ? "I line " : "W line ") + std::to_string(i) + "\n";
    }
    // The 50 lines come to 490 bytes, too few to be written early, and a warning does not force a
    // write as an error does.
    EXPECT_EQ(log.writeCalls(), 0);
    EXPECT_EQ(contents(), "");
    log.flush();
    EXPECT_EQ(log.writeCalls(), 1);
    EXPECT_EQ(contents(), expected);
    log.flush(); // nothing new, no call
    EXPECT_EQ(log.writeCalls(), 1);

    // An error goes out at once, with what was waiting before it.
    log.write(LogLevel::Info, "before");
    log.write(LogLevel::Error, "broken");
    // The count goes from 1 to 2, so the waiting info line and the error shared one write.
    EXPECT_EQ(log.writeCalls(), 2);
    EXPECT_EQ(contents(), expected + "I before\nE broken\n");

    // A long frame does not wait for its end.
    const std::string big(1000, 'x');
    // Each line is 1003 bytes with its prefix and newline, 40120 in all, and there is no flush
    // here.
    for (int i = 0; i < 40; ++i)
        log.write(LogLevel::Info, big);
    // Two calls were made before the loop, so 4 to 5 means the long frame caused two or three
    // writes of its own.
    EXPECT_GE(log.writeCalls(), 4);
    EXPECT_LE(log.writeCalls(), 5);
}

TEST_F(FileLogSinkTest, UnwritableLogIsReportedOnceAndErrorsGoToStandardError) {
    struct Case {
        const char* name;
        // The first path fails at opening, as its folder does not exist; /dev/full opens but
        // refuses each write as a full disk would.
        std::string path;
    } const cases[] = {{"cannot open", (mDir / "missing" / "game.log").string()},
                       {"cannot write", "/dev/full"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        {
            // The sink is destroyed before the capture ends, so anything its destructor prints is
            // checked too.
            FileLogSink log(c.path);
            log.write(LogLevel::Info, "quiet");
            log.write(LogLevel::Error, "first error");
            log.write(LogLevel::Error, "second error");
            log.flush();
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Position 0 means the report comes before the first error line.
        EXPECT_EQ(err.find("korrimo: " + std::string(c.name) + " the log " + c.path), 0u) << err;
        // Searching from position 1 skips the first report and would find a second one.
        EXPECT_EQ(err.find("korrimo:", 1), std::string::npos) << err;
        EXPECT_NE(err.find("E first error\n"), std::string::npos) << err;
        EXPECT_NE(err.find("E second error\n"), std::string::npos) << err;
        // An info line that cannot be stored is dropped; errors alone fall back to standard error.
        EXPECT_EQ(err.find("quiet"), std::string::npos) << err;
    }
}

} // namespace
} // namespace km
