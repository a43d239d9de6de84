#include "sdk/EventLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

// Disk space is reserved in steps, so the page faults of a copy never need to find any.
constexpr uint64_t GROW_STEP = 1ull << 20;

// Reaching the end of the file before n bytes counts as failure too, so a true result means the
// whole buffer was filled.
bool preadAll(int fd, char* to, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t got = ::pread(fd, to, n, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= size_t(got);
        at += uint64_t(got);
    }
    return true;
}

bool pwriteAll(int fd, const char* from, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t put = ::pwrite(fd, from, n, off_t(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        n -= size_t(put);
        at += uint64_t(put);
    }
    return true;
}

// Where new lines go in a file left by an earlier session: after its last '\n'. An unfinished
// line after it (a kill while copying) is cleared to NULs, as readers would skip it anyway.
uint64_t recoverEnd(int fd, uint64_t size) {
    constexpr size_t CHUNK = 64 * 1024;
    std::string buf;
    uint64_t pos = size;
    uint64_t lastText = 0; // one past the last non-NUL byte, once found
    bool foundText = false;
    // Scans backwards in chunks, past the NUL tail to the last text byte, then on to the '\n'
    // before it. For "ab\ncd" and two NULs, lastText is 5 and end is 3, so bytes 3 and 4 are
    // cleared and 3 is returned.
    while (pos > 0) {
        size_t n = size_t(std::min<uint64_t>(CHUNK, pos));
        pos -= n;
        buf.resize(n);
        // Unreadable content is left alone: new lines then start at the file's end and overwrite
        // nothing.
        if (!preadAll(fd, buf.data(), n, pos)) return size;
        for (size_t i = n; i-- > 0;) {
            if (!foundText) {
                if (buf[i] == '\0') continue;
                foundText = true;
                lastText = pos + i + 1;
            }
            if (buf[i] == '\n') {
                uint64_t end = pos + i + 1;
                if (end < lastText) {
                    std::string zeros(size_t(lastText - end), '\0');
                    pwriteAll(fd, zeros.data(), zeros.size(), end);
                }
                return end;
            }
        }
    }
    // Text without a single '\n' is one unfinished line, so it is cleared and the log starts again
    // at 0.
    if (foundText) {
        std::string zeros(size_t(lastText), '\0');
        pwriteAll(fd, zeros.data(), zeros.size(), 0);
    }
    return 0;
}

bool validId(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A fresh id for a log begun anew, written beside it whole or not at all.
void giveIdentity(const std::string& path) {
    std::random_device device;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    // Eight draws of four hex digits each give the 32 that validId demands.
    for (int i = 0; i < 8; ++i) {
        unsigned v = device();
        for (int j = 0; j < 4; ++j, v >>= 4)
            id += HEX[v & 15];
    }
    std::string tmp = path + ".id.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << id << "\n";
        // A failed write leaves any earlier id file in place, since only the rename replaces it.
        if (!out.flush()) return;
    }
    ::rename(tmp.c_str(), (path + ".id").c_str());
}

} // namespace

std::string EventLog::identity(const std::string& path) {
    std::string id;
    if (std::ifstream in(path + ".id"); in && std::getline(in, id) && validId(id)) return id;
    return "";
}

std::string EventLog::renewIdentity(const std::string& path) {
    giveIdentity(path);
    return identity(path);
}

EventLog::EventLog(std::string path, uint64_t window, uint64_t ahead)
    : mPath(std::move(path)), mAhead(std::max<uint64_t>(ahead, 1)) {
    mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (mFd < 0) {
        mError = "cannot open " + mPath + ": " + std::strerror(errno);
        return;
    }
    // Two writers would hand out the same offsets.
    if (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
        mError = mPath + " is in use by another event log";
        ::close(mFd);
        mFd = -1;
        return;
    }
    struct stat st {};
    if (::fstat(mFd, &st) != 0) {
        mError = "cannot read the size of " + mPath + ": " + std::strerror(errno);
        ::close(mFd);
        mFd = -1;
        return;
    }
    uint64_t size = uint64_t(st.st_size);
    uint64_t end = recoverEnd(mFd, size);
    if (end == 0 || identity(mPath).empty()) giveIdentity(mPath);
    mNext.store(end);
    mSize.store(size);
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    mWindowStart = end / page * page;
    mWindowSize = (std::max<uint64_t>(window, 1) + page - 1) / page * page;
    void* map = ::mmap(nullptr, mWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, off_t(mWindowStart));
    if (map == MAP_FAILED)
        mError = "cannot map " + mPath + " (" + std::strerror(errno) + "); writing line by line";
    else
        mWindow = static_cast<char*>(map);
    if (mWindow) {
        mPrepared.store(end);
        mReleased = mWindowStart;
        mHelper = std::thread([this] { prepareAhead(); });
    }
}

void EventLog::prepareAhead() {
    const uint64_t windowEnd = mWindowStart + mWindowSize;
    std::unique_lock<std::mutex> lock(mHelperLock);
    while (!mStop) {
        lock.unlock();
        uint64_t from = mPrepared.load(std::memory_order_acquire);
        uint64_t to = std::min(windowEnd, mNext.load(std::memory_order_acquire) + 2 * mAhead);
        if (to > from) {
            grow(to);
            to = std::min(to, mSize.load(std::memory_order_acquire));
            if (to > from) {
                const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
                uint64_t start = (from - mWindowStart) / page * page;
#ifdef MADV_POPULATE_WRITE
                // Only maps the pages; their bytes are left as they are.
                ::madvise(mWindow + start, size_t(to - mWindowStart - start), MADV_POPULATE_WRITE);
#endif
                mPrepared.store(to, std::memory_order_release);
            }
        }
        releaseBehind();
        lock.lock();
        // Woken by a writer getting close; the timeout only covers a wake-up that raced the wait.
        mHelperCv.wait_for(lock, std::chrono::milliseconds(50), [this] { return mStop || mWake.load(); });
        mWake.store(false);
    }
}

// Pages the writers have left behind go out of the process's resident memory (they stay in
// the page cache, dirty or written, as the file's). A writer still copying into one only takes
// it back with a page fault: for a shared file mapping nothing written is lost.
void EventLog::releaseBehind() {
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    // A page behind the last line by a margin: writers that took their offset a moment ago
    // are not made to fault.
    const uint64_t next = mNext.load(std::memory_order_acquire);
    const uint64_t upTo = next > mWindowStart + RELEASE_MARGIN ? (next - RELEASE_MARGIN) / page * page : 0;
    if (upTo <= mReleased + RELEASE_STEP || upTo > mWindowStart + mWindowSize) return;
    const uint64_t from = std::max(mReleased, mWindowStart);
    ::madvise(mWindow + (from - mWindowStart), size_t(upTo - from), MADV_DONTNEED);
    mReleased = upTo;
}

EventLog::~EventLog() {
    if (mHelper.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mHelperLock);
            mStop = true;
        }
        mHelperCv.notify_one();
        mHelper.join();
    }
    if (mFd < 0) return;
    if (mWindow) ::munmap(mWindow, mWindowSize);
    // The reserved tail goes; what remains ends with the last line.
    if (::ftruncate(mFd, off_t(mNext.load())) != 0) {
        // Readers skip the NUL tail; nothing is lost.
    }
    ::close(mFd);
}

void EventLog::append(std::string_view line) {
    if (mFd < 0) return;
    const uint64_t length = line.size() + 1;
    // The addition alone separates the writers: a 5-character line at 100 takes 100 to 105, its
    // '\n' included, and the next starts at 106. File order is the order of these additions, not
    // of the copies.
    const uint64_t at = mNext.fetch_add(length, std::memory_order_acq_rel);
    const uint64_t end = at + length;
    // A line that would straddle the window's end goes out whole by pwrite, as does every later
    // one, because mNext never goes back.
    if (!mWindow || end > mWindowStart + mWindowSize) {
        writeOutsideWindow(at, line);
        return;
    }
    // A stale value does no harm here, as it only decides whether to wake the helper. The exchange
    // on mWake lets one writer notify while the others skip the system call.
    const uint64_t prepared = mPrepared.load(std::memory_order_relaxed);
    if (end + mAhead > prepared && prepared < mWindowStart + mWindowSize && !mWake.exchange(true))
        mHelperCv.notify_one();
    // Touching a mapped page beyond the end of the file raises SIGBUS, so the file must cover the
    // line before the copy starts.
    if (end > mSize.load(std::memory_order_acquire)) {
        grow(end);
        // No disk space: the slot stays NUL and readers skip it.
        if (end > mSize.load(std::memory_order_acquire)) return;
    }
    char* to = mWindow + (at - mWindowStart);
    std::memcpy(to, line.data(), line.size());
    for (char* nl = static_cast<char*>(std::memchr(to, '\n', line.size())); nl;
         nl = static_cast<char*>(std::memchr(nl + 1, '\n', size_t(to + line.size() - nl - 1))))
        *nl = ' ';
    // The ending last: a line without it was never finished.
    std::atomic_ref<char>(to[line.size()]).store('\n', std::memory_order_release);
}

void EventLog::grow(uint64_t needed) {
    std::lock_guard<std::mutex> lock(mGrowth);
    uint64_t size = mSize.load(std::memory_order_acquire);
    // Another thread may have grown the file while this one waited for the lock.
    if (size >= needed) return;
    uint64_t target = (needed + GROW_STEP - 1) / GROW_STEP * GROW_STEP;
    // Callers never ask for more than the window's end, so this cap cannot drop the target below
    // needed.
    target = std::min(target, mWindowStart + mWindowSize);
    if (::posix_fallocate(mFd, off_t(size), off_t(target - size)) != 0) {
        // Fall back to just what this line needs.
        if (::posix_fallocate(mFd, off_t(size), off_t(needed - size)) != 0) return;
        target = needed;
    }
    mSize.store(target, std::memory_order_release);
}

void EventLog::writeOutsideWindow(uint64_t at, std::string_view line) {
    std::string buf(line);
    for (char& c : buf)
        if (c == '\n') c = ' ';
    buf.push_back('\n');
    // Shares the lock with grow, so neither loses the other's update of mSize. The maximum is
    // needed because lines may arrive here out of offset order.
    std::lock_guard<std::mutex> lock(mGrowth);
    if (pwriteAll(mFd, buf.data(), buf.size(), at))
        mSize.store(std::max(mSize.load(std::memory_order_relaxed), at + buf.size()),
                    std::memory_order_release);
}

EventLog::Read EventLog::readFrom(const std::string& path, uint64_t from, uint64_t to) {
    Read r;
    r.next = from;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    struct stat st {};
    std::string text;
    // Taking the minimum before subtracting keeps the unsigned length from wrapping when from lies
    // past the end.
    if (::fstat(fd, &st) == 0 && std::min(uint64_t(st.st_size), to) > from) {
        text.resize(size_t(std::min(uint64_t(st.st_size), to) - from));
        if (!preadAll(fd, text.data(), text.size(), from)) text.clear();
    }
    ::close(fd);
    size_t i = 0;
    while (i < text.size()) {
        size_t stop = i;
        while (stop < text.size() && text[stop] != '\n' && text[stop] != '\0')
            ++stop;
        if (stop == text.size()) break; // unfinished, or still being written
        if (text[stop] == '\n') {
            if (stop > i) r.lines.emplace_back(text, i, stop - i);
            // Only a '\n' moves next on, so trailing NULs or an unfinished line are read again
            // next time. From offset 100, "ab\n", two NULs, "cd\n" and "e" give "ab" and "cd" with
            // next at 108.
            r.next = from + stop + 1;
        }
        i = stop + 1;
    }
    return r;
}

} // namespace km
