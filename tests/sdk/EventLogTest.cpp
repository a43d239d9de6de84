/*
 * Runs the event log against real files in a temporary directory made for each test, then reads
 * them back through the static readFrom and compares lines, offsets or raw bytes. A read while a
 * log is still open passes log.end() as its limit. A read without a limit comes after the log's
 * scope has closed it, or works on a file written raw or left by a killed child. Writer threads
 * tag their lines with a letter and a counter, so loss and order can be checked however the
 * threads interleaved.
 */
#include "sdk/EventLog.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace km::test {
namespace {

using Strings = std::vector<std::string>;

class EventLogTest : public ::testing::Test {
protected:
    EventLogTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-events-XXXXXX").string();
        // mkdtemp replaces the six X's inside the buffer itself, so it needs a writable string and
        // not a literal.
        dir = mkdtemp(tmpl.data());
        path = dir + "/events.log";
    }
    // Runs after the test body has returned, so logs local to the body are closed before their
    // files are deleted.
    ~EventLogTest() override { std::filesystem::remove_all(dir); }
    // Replaces the whole file. The stream is a temporary, so the bytes are flushed and the file
    // closed before this returns; embedded NULs are written too.
    void writeRaw(const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // The file byte for byte, including any zero bytes that readFrom would not show.
    std::string raw() {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
    std::string path;
};

// The resident size of the process's mapping of `file` in KiB, from /proc/self/smaps.
long mappedResidentKib(const std::string& file) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    // Stays -1 when no mapping of the file is found, which the caller can tell from a mapping with
    // nothing resident (0).
    long kib = -1;
    while (std::getline(smaps, line)) {
        // A mapping starts with a line such as "7f10a000-7f10c000 r--s ... /path". Field names may
        // also start with a hex digit ("AnonHugePages:"), so the early dash is needed to tell the
        // two apart.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16)
            inside =
                line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0;
        else if (inside && line.rfind("Rss:", 0) == 0)
            kib = std::max(kib, 0L) + std::stol(line.substr(4));
    }
    return kib;
}

// Lines written stay in the file, not in the process: a long session's log does not grow its
// resident memory, and every line reads back after its pages were given back.
TEST_F(EventLogTest, WrittenPagesLeaveTheProcessAndTheirLinesStay) {
    constexpr int LINES = 8000; // 2 MB of lines
    const std::string pad(250, 'y');
    EventLog log(path, 16ull << 20, 64 * 1024);
    ASSERT_EQ(log.error(), "");
    for (int i = 0; i < LINES; ++i)
        log.append(std::to_string(i) + pad);
    long kib = mappedResidentKib(path);
    // The helper looks every 50 ms; a loaded machine may keep it waiting for seconds.
    for (int i = 0; i < 500 && kib > 512; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kib = mappedResidentKib(path);
    }
    EXPECT_GE(kib, 0) << "the log is mapped";
    EXPECT_LE(kib, 512) << "of 2 MB written";
    // Appending must still work after earlier pages have left memory.
    log.append("last");
    const Strings lines = EventLog::readFrom(path, 0, log.end()).lines;
    ASSERT_EQ(lines.size(), size_t(LINES + 1));
    for (int i : {0, 1, LINES / 2, LINES - 1})
        EXPECT_EQ(lines[size_t(i)], std::to_string(i) + pad);
    EXPECT_EQ(lines.back(), "last");
}

TEST_F(EventLogTest, ThreadsAppendWholeLinesEachInItsOwnOrder) {
    constexpr int PER_THREAD = 20000;
    const std::string pad(60, 'x'); // enough lines to make the file grow a few times
    // A one-page prepared run: the writers keep overtaking the helper and fault pages in.
    for (uint64_t ahead : {EventLog::DEFAULT_AHEAD, uint64_t(4096)}) {
        SCOPED_TRACE("ahead " + std::to_string(ahead));
        // A file for each setting, so the second round starts empty and its counters from 0.
        const std::string file = path + "." + std::to_string(ahead);
        {
            EventLog log(file, EventLog::DEFAULT_WINDOW, ahead);
            ASSERT_EQ(log.error(), "");
            auto writer = [&](char who) {
                for (int i = 0; i < PER_THREAD; ++i)
                    log.append(std::string(1, who) + std::to_string(i) + pad);
            };
            std::thread other(writer, 'b');
            writer('a');
            other.join();
        }
        Strings lines = EventLog::readFrom(file).lines;
        ASSERT_EQ(lines.size(), size_t(2 * PER_THREAD));
        // The next number due from 'a' and from 'b'. The threads may interleave in any way, but
        // each one's numbers must come without a gap or repeat.
        int next[2] = {0, 0};
        size_t bytes = 0;
        for (const std::string& l : lines) {
            // Must pass before the letter is used as an index into next.
            ASSERT_TRUE(l[0] == 'a' || l[0] == 'b') << l;
            int& expected = next[l[0] - 'a'];
            ASSERT_EQ(l, std::string(1, l[0]) + std::to_string(expected) + pad);
            ++expected;
            // The extra one is the newline. The sum equals the file size only if nothing but these
            // lines is left in the file.
            bytes += l.size() + 1;
        }
        EXPECT_EQ(std::filesystem::file_size(file), bytes) << "a clean close leaves no reserved tail";
    }
}

TEST_F(EventLogTest, ThreadsWritingPastTheMappedWindowLoseNothing) {
    constexpr int PER_THREAD = 3000;
    {
        // The two threads write 33780 bytes in all, more than four times this window.
        EventLog log(path, 8192); // two pages: most lines go past it
        auto writer = [&](char who) {
            for (int i = 0; i < PER_THREAD; ++i)
                log.append(std::string(1, who) + std::to_string(i));
        };
        std::thread other(writer, 'b');
        writer('a');
        other.join();
    }
    int next[2] = {0, 0};
    Strings lines = EventLog::readFrom(path).lines;
    ASSERT_EQ(lines.size(), size_t(2 * PER_THREAD));
    for (const std::string& l : lines) {
        int& expected = next[l[0] - 'a'];
        ASSERT_EQ(l.substr(1), std::to_string(expected)) << l;
        ++expected;
    }
}

TEST_F(EventLogTest, ASecondLogOnTheSameFileIsRefused) {
    EventLog first(path);
    // A refused log is still an object that can be called: it reports through error(), and its
    // append must not reach the file.
    EventLog second(path);
    EXPECT_EQ(first.error(), "");
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
    first.append("kept");
    second.append("dropped");
    EXPECT_EQ(EventLog::readFrom(path, 0, first.end()).lines, Strings{"kept"});
}

TEST_F(EventLogTest, ALogLeftByAKillIsReadAndContinuedAfterItsLastCompleteLine) {
    // Built with a length, since a literal would end at its first NUL; adding it to the cases
    // below keeps all 40 bytes.
    const std::string nul(40, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        Strings before; // what a reader sees in the left file
    };
    const Case cases[] = {
        {"reserved tail", "a\nb\n" + nul, {"a", "b"}},
        {"last line unfinished", "a\nb\npart" + nul, {"a", "b"}},
        {"unfinished line of another thread before a finished one", "a\npar" + nul + "b\n" + nul, {"a", "b"}},
        {"only an unfinished line", "part", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.bytes);
        EXPECT_EQ(EventLog::readFrom(path).lines, c.before);
        {
            EventLog log(path);
            // What no line finished is gone before anything new is written.
            EXPECT_EQ(raw().find_first_not_of('\0', log.end()), std::string::npos);
            log.append("c");
        }
        Strings after = c.before;
        after.push_back("c");
        EXPECT_EQ(EventLog::readFrom(path).lines, after);
        // Closing must cut the reserved tail, so the new line's newline is the last byte.
        EXPECT_EQ(raw().substr(raw().size() - 2), "c\n");
    }
}

TEST_F(EventLogTest, EmptyLinesAreNoEventsButAreReadPast) {
    struct Case {
        std::string bytes;
        uint64_t from;
        Strings lines;
        uint64_t next;
    } cases[] = {
        {"a\n\n\nb\n", 0, {"a", "b"}, 6},
        {"a\n\n\nb\n", 2, {"b"}, 6},
        {"\n\n", 0, {}, 2},
        {"a\n\n", 0, {"a"}, 3},
    };
    for (const Case& c : cases) {
        writeRaw(c.bytes);
        EventLog::Read r = EventLog::readFrom(path, c.from);
        EXPECT_EQ(r.lines, c.lines) << testing::PrintToString(c.bytes) << " from " << c.from;
        EXPECT_EQ(r.next, c.next) << testing::PrintToString(c.bytes) << " from " << c.from;
    }
}

TEST_F(EventLogTest, ReadingOnResumesAfterTheLinesAlreadyRead) {
    EventLog log(path);
    log.append("one");
    log.append("two\nhalves"); // a line stays one line
    EventLog::Read first = EventLog::readFrom(path, 0, log.end());
    EXPECT_EQ(first.lines, (Strings{"one", "two halves"}));
    log.append("three");
    // "one" takes 4 bytes and "two halves" 11, so this read starts at 15 and must not return
    // either again.
    EventLog::Read second = EventLog::readFrom(path, first.next, log.end());
    EXPECT_EQ(second.lines, (Strings{"three"}));
    EXPECT_EQ(second.next, log.end());
}

TEST_F(EventLogTest, AKilledWriterLosesAtMostTheLineItWasWriting) {
    // The child counts the appends that returned in memory it shares with us.
    auto* returned = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(returned, MAP_FAILED);
    new (returned) std::atomic<long>(0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop, so it does not run the rest of the test or the fixture's
    // cleanup of the shared directory.
    if (child == 0) {
        EventLog log(path);
        const std::string pad(100, 'y');
        for (long i = 0;; ++i) {
            log.append(std::to_string(i) + pad);
            // Stored after append returns, so the count never runs ahead of the file. A kill
            // between the two leaves one line more than counted, hence the done + 1 below.
            returned->store(i + 1);
        }
    }
    while (returned->load() < 30000)
        std::this_thread::yield();
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Read after waitpid, when the child can no longer change it.
    const long done = returned->load();
    munmap(returned, sizeof(std::atomic<long>));

    Strings lines = EventLog::readFrom(path).lines;
    ASSERT_GE(long(lines.size()), done) << "every append that returned is in the file";
    ASSERT_LE(long(lines.size()), done + 1);
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], std::to_string(i) + std::string(100, 'y'));

    // The next session carries on after them.
    {
        EventLog log(path);
        log.append("next");
    }
    Strings again = EventLog::readFrom(path).lines;
    ASSERT_EQ(again.size(), lines.size() + 1);
    EXPECT_EQ(again.back(), "next");
}

// Reopening a log keeps its id; a log begun anew (the file deleted, or left empty) gets
// another, even where the old id file is still there.
TEST_F(EventLogTest, ALogBegunAnewHasANewIdentity) {
    auto reopened = [&](bool withLine) {
        EventLog log(path);
        if (withLine) log.append("line");
        // The id is read while the log is open; the log closes as the lambda returns.
        return EventLog::identity(path);
    };
    std::string first = reopened(true);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(reopened(false), first);
    std::filesystem::remove(path);
    std::string second = reopened(false);
    EXPECT_NE(second, first);
    EXPECT_NE(reopened(false), second) << "an empty log is begun anew";
}

} // namespace
} // namespace km::test
