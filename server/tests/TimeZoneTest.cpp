#include "TimeZone.h"
#include "ServerHarness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace km::server::test {
namespace {

TEST(TimeZoneTest, OffsetsFollowTheZoneFilesAndTheirRulesPastTheLastTransition) {
    struct Case {
        const char* zone;
        int64_t utc;
        int64_t offset;
    };
    const Case cases[] = {
        {"Europe/Berlin", 1806195599, 3600}, // 2027-03-28 00:59:59 UTC, the second before summer time
        {"Europe/Berlin", 1806195600, 7200},
        {"Europe/Berlin", 1824944399, 7200}, // 2027-10-31, back to winter time
        {"Europe/Berlin", 1824944400, 3600},
        {"Europe/Berlin", 2531955599, 3600}, // 2050-03-27: only the file's closing rule knows
        {"Europe/Berlin", 2531955600, 7200},
        {"Australia/Sydney", 2524608000, 39600}, // 2050-01-01: summer in the south
        {"Australia/Sydney", 2540246400, 36000},
        {"America/New_York", 2530767599, -18000}, // 2050-03-13, the second Sunday of March
        {"America/New_York", 2530767600, -14400},
        {"America/Sao_Paulo", 1798761600, -10800},
        {"Asia/Shanghai", 1798761600, 28800},
        {"Asia/Shanghai", 583718400, 32400}, // 1988, when China kept summer time
        {"UTC", 1798761600, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeZone::load(c.zone).offsetSeconds(c.utc), c.offset) << c.zone << " " << c.utc;
}

TEST(TimeZoneTest, AWeekIsNamedByItsMondayInLocalTime) {
    struct Case {
        const char* zone;
        int64_t utcMs;
        int64_t week;
    };
    const Case cases[] = {
        {"Asia/Shanghai", 1799596800000 - 1, 20270104}, // Sunday 23:59:59.999 local
        {"Asia/Shanghai", 1799596800000, 20270111},     // Monday 00:00 local, Sunday 16:00 UTC
        {"Europe/Berlin", 1806271200000 - 1, 20270322}, // Monday 2027-03-29 00:00 is summer time
        {"Europe/Berlin", 1806271200000, 20270329},
        {"UTC", -1, 19691229}, // before the epoch: Wednesday 1969-12-31
        {"UTC", 0, 19691229},
        {"UTC", 345600000, 19700105},                  // Monday 1970-01-05
        {"America/New_York", 1830488400000, 20280103}, // 2028-01-03 00:00 EST, a leap year's start
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeZone::load(c.zone).weekOf(c.utcMs), c.week) << c.zone << " " << c.utcMs;
}

// A zone file as slim as the newest tz data writes: no transitions, only the closing rule.
void writeSlim(const std::string& path, const std::string& rule) {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i)
            s += char((v >> (8 * i)) & 0xff);
    };
    auto header = [&](std::string& s) {
        s += "TZif2";
        s += std::string(15, '\0');
        for (uint32_t count : {0u, 0u, 0u, 0u, 1u, 4u}) // one type, four bytes of names
            be32(s, count);
        be32(s, 3600);
        s += '\0';
        s += '\0';
        s += std::string("CET\0", 4);
    };
    std::string file;
    header(file);
    header(file);
    file += "\n" + rule + "\n";
    std::ofstream(path, std::ios::binary) << file;
}

TEST(TimeZoneTest, AZoneOfRulesAloneAndFilesThatDoNotRead) {
    TempDir dir;
    writeSlim(dir.path() + "/Slim", "CET-1CEST,M3.5.0,M10.5.0/3");
    TimeZone slim = TimeZone::load("Slim", dir.path());
    EXPECT_EQ(slim.offsetSeconds(1806195599), 3600);
    EXPECT_EQ(slim.offsetSeconds(1806195600), 7200);
    EXPECT_EQ(slim.offsetSeconds(1824944400), 3600);

    writeSlim(dir.path() + "/Bad", "CET-1CEST,M13.5.0,M10.5.0");
    std::ofstream(dir.path() + "/Short", std::ios::binary) << "TZif2";
    std::ofstream(dir.path() + "/Text", std::ios::binary) << "not a zone file at all, just some words here";
    for (const char* name : {"Bad", "Short", "Text", "Missing", "../Slim", "/etc/passwd"})
        EXPECT_THROW(TimeZone::load(name, dir.path()), std::runtime_error) << name;
}

} // namespace
} // namespace km::server::test
