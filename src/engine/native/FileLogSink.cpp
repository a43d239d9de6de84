#include "engine/native/FileLogSink.h"

namespace km {

FileLogSink::FileLogSink(const std::string& path) : mFile(std::fopen(path.c_str(), "a")) {}

FileLogSink::~FileLogSink() {
    if (mFile) std::fclose(mFile);
}

void FileLogSink::write(LogLevel level, std::string_view line) {
    if (!mFile) return;
    const char* tag = level == LogLevel::Error ? "E " : level == LogLevel::Warning ? "W " : "I ";
    std::lock_guard<std::mutex> lock(mMutex);
    std::fputs(tag, mFile);
    std::fwrite(line.data(), 1, line.size(), mFile);
    std::fputc('\n', mFile);
    std::fflush(mFile);
}

} // namespace km
