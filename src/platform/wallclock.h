#pragma once
// The device's local calendar date and time of day, to the second. Game code reads the
// wall clock only through here, so tests can pin it to any date.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace km {

struct LocalDateTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    // Days since 1970-01-01 of the calendar date; the time of day is ignored.
    long dayNumber() const;
    // "YYYY-MM-DD HH:MM:SS".
    std::string toString() const;
    // Exactly the form toString writes, with a real calendar date and time of day.
    static std::optional<LocalDateTime> parse(std::string_view text);

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

namespace WallClock {
LocalDateTime now();
// Tests replace the source; an empty function goes back to the system clock.
void setSource(std::function<LocalDateTime()> source);
} // namespace WallClock

} // namespace km
