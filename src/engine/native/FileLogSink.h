#pragma once
// Appends log lines to a file, one per line, with the level in front. Lines are buffered and
// reach the file with one write call per flush: the frame loop flushes at the end of every
// frame, and a buffer past 16 KiB or an error line flushes at once. So a crash loses at most
// the info and warning lines of the frame it happened in.
//
// A log that cannot be opened or written is reported once on standard error, and from then
// on its error lines go to standard error instead.
#include "platform/log.h"

#include <mutex>
#include <string>

namespace km {

class FileLogSink : public LogSink {
public:
    explicit FileLogSink(const std::string& path);
    ~FileLogSink() override;
    FileLogSink(const FileLogSink&) = delete;
    FileLogSink& operator=(const FileLogSink&) = delete;

    void write(LogLevel level, std::string_view line) override;
    void flush() override;
    bool isOpen() const { return mFd >= 0; }
    // Write calls made on the file so far; for tests.
    long writeCalls() const;

private:
    void flushLocked();
    void fail(const std::string& what, int error);

    std::string mPath;
    int mFd = -1;
    bool mFailed = false; // reported on standard error
    std::string mBuffer;
    long mWriteCalls = 0;
    mutable std::mutex mMutex; // SDK threads log too
};

} // namespace km
