/*
 * Supplies local date and time, either from the system clock or from a replacement set through
 * setSource. It also converts such times to and from fixed 19-character text and numbers days so
 * that dates can be subtracted. The replacement is shared by the whole program and an empty
 * function stands for the system clock.
 */
#include "platform/wallclock.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace km {
namespace {

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12; parse tests the month first and relies on short-circuiting.
int daysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits starting at `pos`.
bool readDigits(std::string_view text, size_t pos, size_t count, int& out) {
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

std::function<LocalDateTime()>& source() {
    static std::function<LocalDateTime()> fn;
    return fn;
}

LocalDateTime systemNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Converts to the device's time zone; tm counts years from 1900 and months from 0.
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace

long LocalDateTime::dayNumber() const {
    // Proleptic Gregorian days from civil date, counting years from March so the leap day
    // falls at the end of the cycle.
    long y = year - (month <= 2 ? 1 : 0);
    // Rounds down for negative years too: -1 gives era -1, keeping yoe within 0 to 399.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long mp = (month + 9) % 12;
    long doy = (153 * mp + 2) / 5 + day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Day 0 is 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::string LocalDateTime::toString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

std::optional<LocalDateTime> LocalDateTime::parse(std::string_view text) {
    // 0123456789012345678
    // YYYY-MM-DD HH:MM:SS
    if (text.size() != 19) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    LocalDateTime t;
    if (!readDigits(text, 0, 4, t.year) || !readDigits(text, 5, 2, t.month) ||
        !readDigits(text, 8, 2, t.day) || !readDigits(text, 11, 2, t.hour) ||
        !readDigits(text, 14, 2, t.minute) || !readDigits(text, 17, 2, t.second))
        return std::nullopt;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month)) return std::nullopt;
    // 60 is a leap second, which the system clock may report.
    if (t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
    return t;
}

namespace WallClock {
LocalDateTime now() {
    return source() ? source()() : systemNow();
}
void setSource(std::function<LocalDateTime()> fn) {
    // An empty function brings the system clock back.
    source() = std::move(fn);
}
} // namespace WallClock

} // namespace km
