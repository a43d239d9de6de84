#pragma once
// Appends log lines to a file, one per line, with the level in front.
#include "platform/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace km {

class FileLogSink : public LogSink {
public:
    explicit FileLogSink(const std::string& path);
    ~FileLogSink() override;
    void write(LogLevel level, std::string_view line) override;
    bool isOpen() const { return mFile != nullptr; }

private:
    std::FILE* mFile = nullptr;
    std::mutex mMutex; // SDK threads log too
};

} // namespace km
