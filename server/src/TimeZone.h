#pragma once
// A time zone read from the system's zone files (TZif, /usr/share/zoneinfo): its offset from
// UTC at any instant, daylight saving included. g++ 12 has no std::chrono zones, and the C
// library's TZ is one per process and unsafe to change with threads running, so the server
// reads the file itself. Immutable once loaded; any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace km::server {

class TimeZone {
public:
    // UTC.
    TimeZone() = default;
    // The zone `name` ("Asia/Shanghai", "Europe/Berlin", "UTC") under `folder`. Throws
    // std::runtime_error naming the zone when it is not a zone name or its file does not read.
    static TimeZone load(const std::string& name, const std::string& folder = "/usr/share/zoneinfo");

    const std::string& name() const { return mName; }
    // Seconds east of UTC at that instant (seconds since the epoch).
    int64_t offsetSeconds(int64_t utcSeconds) const;
    // The local date of the Monday that begins the week holding that instant (ms since the
    // epoch), as YYYYMMDD: weeks start Monday 00:00 local time.
    int64_t weekOf(int64_t utcMs) const;

private:
    // A rule of the file's closing POSIX TZ string: when daylight time starts or ends.
    struct Rule {
        int month = 0, week = 0, weekday = 0; // Mm.w.d; month 0: a day of the year (`day`)
        int day = 0;
        bool julian = false;    // Jn: 1 to 365, 29 February never counted
        int64_t seconds = 7200; // local time of day of the change
    };
    struct Tail {
        bool valid = false;
        int64_t standard = 0, daylight = 0; // offsets east of UTC
        bool hasDaylight = false;
        Rule start, end;
    };
    static bool parseTail(const std::string& text, Tail& out);
    int64_t tailOffset(int64_t utcSeconds) const;

    std::string mName = "UTC";
    std::vector<int64_t> mTransitions; // ascending instants
    std::vector<int64_t> mOffsets;     // offset from each transition on
    int64_t mBefore = 0;               // offset before the first transition
    Tail mTail;                        // past the last transition
};

} // namespace km::server
