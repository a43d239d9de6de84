#pragma once
// An append-only log of text lines in a file, written from any number of threads without a
// lock and without a system call on the common path: each line is copied into a shared
// mapping of the file, so it is in the operating system's page cache the moment append
// returns. Cannot: survive a power cut or a kernel crash (nothing calls fsync); a killed
// process loses at most the line each of its threads was copying at that instant.
//
// A helper thread keeps disk space allocated and the pages ahead of the writers mapped
// writable, so a copy does not stop for a page fault that must allocate or read.
//
// File format: lines ended by '\n'. After a kill, the file may also hold runs of NUL bytes
// (space handed out but not yet filled) and one unfinished line per writing thread, ended by
// NUL instead of '\n'; readers skip both. A clean close trims the NUL tail. On opening, an
// unfinished last line is cleared, and new lines follow the last complete one.
//
// Identity: PATH.id holds a random id (32 hex digits and '\n') that a log begun anew (an
// empty or missing file) is given on opening, so whoever keeps a place in the log can tell
// a new log from the one it knew.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace km {

class EventLog {
public:
    // Opens or creates the file. On failure the log says why in error() and drops every line;
    // so does a log whose file another EventLog (in any process) has open. `window`: the
    // address space mapped for this session's lines, rounded up to whole pages; lines past
    // it are written with one system call each. `ahead`: how far past the writers the helper
    // keeps pages mapped (it prepares twice this much); every prepared page counts in the
    // process's resident memory, so a log written a few lines a second wants a small one.
    static constexpr uint64_t DEFAULT_WINDOW = 64ull << 20;
    static constexpr uint64_t DEFAULT_AHEAD = 4ull << 20;
    explicit EventLog(std::string path, uint64_t window = DEFAULT_WINDOW, uint64_t ahead = DEFAULT_AHEAD);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // One line, without its '\n' (a '\n' inside is written as a space). Any thread.
    void append(std::string_view line);

    const std::string& path() const { return mPath; }
    const std::string& error() const { return mError; }
    // Where the next line goes: every line handed to append so far ends before it.
    uint64_t end() const { return mNext.load(std::memory_order_acquire); }

    struct Read {
        std::vector<std::string> lines; // complete lines, in file order
        uint64_t next = 0;              // where the next read starts
    };
    // The complete lines of a log file from byte offset `from`. Meant for a log no one is
    // writing at the moment, or one whose writer stopped: a line still being copied would
    // read as unfinished and be skipped.
    // `to` bounds the read, e.g. at end() of the log that writes the file.
    static Read readFrom(const std::string& path, uint64_t from = 0, uint64_t to = UINT64_MAX);
    // The id of the log file at `path`; empty when it has none.
    static std::string identity(const std::string& path);
    // Gives the log at `path` a fresh id, for a log whose lines no longer match what was read
    // of it under the old one; the id it has afterwards.
    static std::string renewIdentity(const std::string& path);

private:
    void grow(uint64_t needed);
    void writeOutsideWindow(uint64_t at, std::string_view line);
    void prepareAhead();
    void releaseBehind(); // on the helper thread

    // The helper gives back pages wholly written at least this far behind the last line, in
    // steps of at least this much.
    static constexpr uint64_t RELEASE_MARGIN = 16 * 1024;
    static constexpr uint64_t RELEASE_STEP = 16 * 1024;
    uint64_t mReleased = 0; // helper only: pages below this have been given back

    std::string mPath;
    // The helper keeps twice this much prepared past the writers, and is woken when they get
    // within this much of its end.
    uint64_t mAhead = DEFAULT_AHEAD;
    std::string mError;
    int mFd = -1;
    char* mWindow = nullptr; // the mapping of [mWindowStart, mWindowStart + mWindowSize)
    uint64_t mWindowSize = 0;
    uint64_t mWindowStart = 0; // page aligned
    // Every append of every thread moves it: on a cache line of its own, so the fields that
    // are mostly read do not bounce between cores with it.
    alignas(64) std::atomic<uint64_t> mNext{0};
    alignas(64) std::atomic<uint64_t> mSize{0}; // the file's size; only grows while open
    std::mutex mGrowth;

    std::atomic<uint64_t> mPrepared{0}; // pages below this are allocated and mapped writable
    alignas(64) std::atomic<bool> mWake{false};
    bool mStop = false; // under mHelperLock
    std::mutex mHelperLock;
    std::condition_variable mHelperCv;
    std::thread mHelper;
};

} // namespace km
