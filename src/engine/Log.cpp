/*
 * Forwards log lines at three levels to one process-wide sink, held as a plain pointer that must
 * stay valid while set; without a sink, lines are dropped.
 */
#include "platform/log.h"

namespace km::Log {
namespace {
LogSink* gSink = nullptr;
void emit(LogLevel level, std::string_view line) {
    if (gSink) gSink->write(level, line);
}
} // namespace

void setSink(LogSink* sink) {
    gSink = sink;
}
LogSink* sink() {
    return gSink;
}
void info(std::string_view line) {
    emit(LogLevel::Info, line);
}
void warning(std::string_view line) {
    emit(LogLevel::Warning, line);
}
void error(std::string_view line) {
    emit(LogLevel::Error, line);
}

} // namespace km::Log
