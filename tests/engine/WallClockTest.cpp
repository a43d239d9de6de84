/*
 * Checks the local date and time type and the clock that supplies it. Text must survive a round
 * trip and be rejected when its form or date is wrong, day numbers must count calendar days, and
 * the clock's source can be replaced and then restored.
 */
#include "platform/wallclock.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(WallClock, TextRoundTripsToTheSecond) {
    // A leap day, a midnight, and single digits that need zero padding.
    const LocalDateTime times[] = {
        {2024, 2, 29, 23, 59, 59},
        {1999, 12, 31, 0, 0, 0},
        {2025, 1, 1, 7, 5, 9},
    };
    for (const LocalDateTime& t : times) {
        std::optional<LocalDateTime> back = LocalDateTime::parse(t.toString());
        ASSERT_TRUE(back.has_value()) << t.toString();
        EXPECT_EQ(*back, t);
    }
    EXPECT_EQ((LocalDateTime{2025, 1, 1, 7, 5, 9}.toString()), "2025-01-01 07:05:09");
}

TEST(WallClock, ParseRejectsOtherFormsAndImpossibleDates) {
    // The first entries break the form: missing time, missing padding, wrong separators, a
    // trailing space, a letter. The rest have the right form but impossible values; 2100 is
    // divisible by 100 but not by 400, so it has no 29 February.
    const char* bad[] = {
        "",
        "2024-01-05",
        "2024-1-05 10:00:00",
        "2024/01/05 10:00:00",
        "2024-01-05T10:00:00",
        "2024-01-05 10:00:00 ",
        "2024-01-05 10:00:0x",
        "2023-02-29 10:00:00",
        "2100-02-29 10:00:00",
        "2024-04-31 10:00:00",
        "2024-13-01 10:00:00",
        "2024-00-10 10:00:00",
        "2024-01-00 10:00:00",
        "2024-01-05 24:00:00",
        "2024-01-05 10:60:00",
    };
    for (const char* text : bad)
        EXPECT_FALSE(LocalDateTime::parse(text).has_value()) << text;
    // 2000 is divisible by 400, so this leap day is real.
    EXPECT_TRUE(LocalDateTime::parse("2000-02-29 00:00:00").has_value());
}

TEST(WallClock, DayNumbersCountCalendarDays) {
    EXPECT_EQ((LocalDateTime{1970, 1, 1}.dayNumber()), 0);
    // Days before 1970 count downwards from zero.
    EXPECT_EQ((LocalDateTime{1969, 12, 31}.dayNumber()), -1);
    struct Pair {
        LocalDateTime earlier, later;
        long days;
    };
    // The time of day is ignored: one second across midnight is 1 day, nearly a full day within
    // one date is 0.
    const Pair pairs[] = {
        {{2023, 12, 31, 23, 59, 59}, {2024, 1, 1, 0, 0, 0}, 1},
        {{2024, 2, 28}, {2024, 2, 29}, 1},
        {{2024, 2, 29}, {2024, 3, 1}, 1},
        {{2100, 2, 28}, {2100, 3, 1}, 1},
        {{2024, 3, 10}, {2025, 3, 11}, 366},
        {{2024, 5, 1, 0, 0, 0}, {2024, 5, 1, 23, 59, 59}, 0},
    };
    for (const Pair& p : pairs)
        EXPECT_EQ(p.later.dayNumber() - p.earlier.dayNumber(), p.days)
            << p.earlier.toString() << " -> " << p.later.toString();
}

TEST(WallClock, SourceCanBePinnedAndReleased) {
    const LocalDateTime pinned{2030, 6, 15, 12, 0, 0};
    // The source refers to the local variable, so it must be replaced before the test returns.
    WallClock::setSource([&] { return pinned; });
    EXPECT_EQ(WallClock::now(), pinned);
    // An empty source brings the system clock back.
    WallClock::setSource({});
    LocalDateTime system = WallClock::now();
    EXPECT_NE(system, pinned);
    EXPECT_TRUE(LocalDateTime::parse(system.toString()).has_value());
}

} // namespace
} // namespace km
