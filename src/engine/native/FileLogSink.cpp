/*
 * Collects tagged lines in one buffer under a mutex and hands them to an append-only descriptor in
 * flushLocked(), which write(), flush() and the destructor all reach. The first failed open or
 * write sets mFailed for good. From then on write() bypasses the buffer.
 */
#include "engine/native/FileLogSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace km {

namespace {
constexpr size_t FLUSH_AT = 16 * 1024;
}

FileLogSink::FileLogSink(const std::string& path) : mPath(path) {
    mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (mFd < 0) fail("cannot open", errno);
}

FileLogSink::~FileLogSink() {
    flush();
    if (mFd >= 0) ::close(mFd);
}

void FileLogSink::fail(const std::string& what, int error) {
    if (mFailed) return;
    mFailed = true;
    std::fprintf(stderr, "korrimo: %s the log %s (%s); errors go to standard error\n", what.c_str(),
                 mPath.c_str(), std::strerror(error));
}

void FileLogSink::write(LogLevel level, std::string_view line) {
    const char* tag = level == LogLevel::Error ? "E " : level == LogLevel::Warning ? "W " : "I ";
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFailed) {
        if (level == LogLevel::Error) {
            std::fputs(tag, stderr);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        }
        return;
    }
    mBuffer += tag;
    mBuffer += line;
    mBuffer += '\n';
    // An error may be the last thing the process says.
    if (level == LogLevel::Error || mBuffer.size() >= FLUSH_AT) flushLocked();
}

void FileLogSink::flush() {
    std::lock_guard<std::mutex> lock(mMutex);
    flushLocked();
}

// The caller holds mMutex, which is not recursive, so write() comes here and not to flush().
void FileLogSink::flushLocked() {
    size_t done = 0;
    // The system may take only part of the buffer: if 60 of 100 bytes go out, the next call starts
    // at byte 60 with 40 left.
    while (mFd >= 0 && !mFailed && done < mBuffer.size()) {
        ++mWriteCalls;
        ssize_t n = ::write(mFd, mBuffer.data() + done, mBuffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            fail("cannot write", error);
            // What could not be written still reaches someone.
            std::string_view rest(mBuffer.data() + done, mBuffer.size() - done);
            for (size_t at = 0; at < rest.size();) {
                size_t end = rest.find('\n', at);
                if (end == std::string_view::npos) end = rest.size();
                if (rest.substr(at, 2) == "E ") {
                    std::fwrite(rest.data() + at, 1, end - at, stderr);
                    std::fputc('\n', stderr);
                }
                at = end + 1;
            }
            break;
        }
        done += size_t(n);
    }
    // Emptied after a failure too, so a later flush finds nothing to repeat.
    mBuffer.clear();
}

long FileLogSink::writeCalls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWriteCalls;
}

} // namespace km
