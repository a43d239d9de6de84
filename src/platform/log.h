#pragma once
// The platform log: one line per call, at a level. The app decides where lines go
// (a file in the data folder, stderr, a test's recorder); nothing is written by default.
#include <string>
#include <string_view>
#include <vector>

namespace km {

enum class LogLevel { Info, Warning, Error };

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(LogLevel level, std::string_view line) = 0;
    // Hands buffered lines on; the frame loop calls it at the end of every frame.
    virtual void flush() {}
};

namespace Log {
void setSink(LogSink* sink); // not owned; nullptr drops every line
LogSink* sink();
void info(std::string_view line);
void warning(std::string_view line);
void error(std::string_view line);
} // namespace Log

// Keeps every line; for tests and the script driver.
class RecordingLogSink : public LogSink {
public:
    struct Line {
        LogLevel level;
        std::string text;
    };
    void write(LogLevel level, std::string_view line) override {
        lines.push_back({level, std::string(line)});
    }
    std::vector<Line> lines;
};

} // namespace km
