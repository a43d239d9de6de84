/*
 * Turns a zone file into a table of offsets and answers from it which offset, and which local
 * week, an instant falls in. load reads the file through a bounds-checked reader, fills the
 * parallel vectors of transitions and offsets, and passes the closing rule string to parseTail.
 * offsetSeconds searches the table for instants before the last transition and leaves later ones
 * to tailOffset when there is a rule; weekOf builds on it.
 */
#include "TimeZone.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace km::server {

namespace {

// C++ division rounds toward zero, which would put instants before the epoch in the wrong day: -1
// / 86400 is 0, but this gives -1.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so a leap day is the last day of its year and shifts no other
    // month.
    y -= m <= 2;
    int64_t era = floorDiv(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 lie between 0000-03-01 and 1970-01-01. For 1970-01-01
    // itself era is 4 and doe 135080, which gives 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    int64_t era = floorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. The last day of an era, 146096,
    // gives 145999 / 365 = 399, where a plain division would give 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool leapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// A zone name as the zone folder spells them: no way out of the folder, nothing odd.
bool zoneName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '/') return false;
    if (name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '/' && c != '_' && c != '-' && c != '+') return false;
    return true;
}

class Reader {
public:
    explicit Reader(const std::string& bytes) : mBytes(bytes) {}
    bool has(size_t n) const { return mAt + n <= mBytes.size(); }
    void skip(size_t n) {
        need(n);
        mAt += n;
    }
    int64_t number(size_t width) {
        need(width);
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i)
            v = v << 8 | uint8_t(mBytes[mAt++]);
        // Four-byte values are signed, so the sign is extended: 0xfffff1f0 reads as -3600.
        if (width == 4) return int64_t(int32_t(uint32_t(v)));
        return int64_t(v);
    }
    uint8_t byte() {
        need(1);
        return uint8_t(mBytes[mAt++]);
    }
    std::string rest() const { return mBytes.substr(mAt); }

private:
    void need(size_t n) const {
        if (!has(n)) throw std::runtime_error("truncated");
    }
    // A reference, so the bytes must outlive the reader.
    const std::string& mBytes;
    size_t mAt = 0;
};

struct Counts {
    int64_t isut, isstd, leap, time, type, chars;
};

Counts header(Reader& r) {
    if (!r.has(44)) throw std::runtime_error("truncated");
    if (r.number(4) != 0x545a6966) throw std::runtime_error("not a zone file"); // "TZif"
    // Passes the version byte and 15 reserved bytes; load takes the version from the bytes
    // directly.
    r.skip(16);
    // The fields of Counts stand in file order, and a braced list is evaluated left to right, so
    // the two orders must stay alike.
    Counts c{r.number(4), r.number(4), r.number(4), r.number(4), r.number(4), r.number(4)};
    // At least one type is needed because load reads the first for mBefore, and a one-byte index
    // reaches no more than 256.
    if (c.type < 1 || c.type > 256 || c.time < 0 || c.time > 100000 || c.chars < 0 || c.leap < 0 ||
        c.isut < 0 || c.isstd < 0)
        throw std::runtime_error("bad counts");
    return c;
}

// [+-]hh[:mm[:ss]], in seconds; false when there is none at `at`.
bool clock(const std::string& s, size_t& at, int64_t& out, int maxHours) {
    int sign = 1;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) sign = s[at++] == '-' ? -1 : 1;
    int64_t parts[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        if (p > 0) {
            if (at >= s.size() || s[at] != ':') break;
            ++at;
        }
        size_t begin = at;
        // Three digits are allowed because rule times run up to 167 hours. The sign covers all
        // parts: "-3:30" gives -12600.
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) && at - begin < 3)
            parts[p] = parts[p] * 10 + (s[at++] - '0');
        if (at == begin) return false;
    }
    if (parts[0] > maxHours || parts[1] > 59 || parts[2] > 59) return false;
    out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

bool abbreviation(const std::string& s, size_t& at) {
    size_t begin = at;
    if (at < s.size() && s[at] == '<') {
        size_t close = s.find('>', at);
        if (close == std::string::npos) return false;
        at = close + 1;
        // The distance counts the opening bracket, so 4 means at least three characters inside, as
        // in "<+03>".
        return close - begin >= 4;
    }
    while (at < s.size() && std::isalpha(static_cast<unsigned char>(s[at])))
        ++at;
    return at - begin >= 3;
}

} // namespace

TimeZone TimeZone::load(const std::string& name, const std::string& folder) {
    if (!zoneName(name)) throw std::runtime_error("time zone \"" + name + "\" is not a zone name");
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("time zone \"" + name + "\" has no zone file");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TimeZone zone;
    zone.mName = name;
    try {
        Reader r(bytes);
        Counts c = header(r);
        int version = uint8_t(bytes[4]);
        size_t width = 4;
        if (version >= '2') { // skip the 32-bit block for the 64-bit one after it
            // Each transition takes 4 bytes of time and 1 of type index, each type 6 bytes, each
            // leap second 4 + 4.
            r.skip(size_t(c.time * 5 + c.type * 6 + c.chars + c.leap * 8 + c.isstd + c.isut));
            c = header(r);
            width = 8;
        }
        std::vector<int64_t> times(size_t(c.time));
        for (int64_t& t : times)
            t = r.number(width);
        std::vector<uint8_t> kinds(size_t(c.time));
        for (uint8_t& k : kinds)
            k = r.byte();
        std::vector<int64_t> offsets(size_t(c.type));
        for (int64_t& o : offsets) {
            o = r.number(4);
            // Steps over the daylight flag and the abbreviation index, which are not used here.
            r.skip(2);
        }
        r.skip(size_t(c.chars + c.leap * int64_t(width + 4) + c.isstd + c.isut));
        for (size_t i = 0; i < times.size(); ++i) {
            // The index must name a type that was read, and the times must rise strictly for the
            // binary search in offsetSeconds.
            if (kinds[i] >= offsets.size() || (i > 0 && times[i] <= times[i - 1]))
                throw std::runtime_error("bad transitions");
            zone.mTransitions.push_back(times[i]);
            zone.mOffsets.push_back(offsets[kinds[i]]);
        }
        zone.mBefore = offsets[0];
        if (width == 8) {
            std::string tail = r.rest();
            // The rule string stands between two newlines. When it is empty or absent, mTail stays
            // invalid and the last transition's offset holds on.
            if (tail.size() >= 2 && tail.front() == '\n') {
                size_t end = tail.find('\n', 1);
                if (end != std::string::npos && end > 1 && !parseTail(tail.substr(1, end - 1), zone.mTail))
                    throw std::runtime_error("bad rule string");
            }
        }
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("time zone \"" + name + "\": zone file does not read (" + e.what() + ")");
    }
    return zone;
}

// std offset [dst [offset] [,start[/time],end[/time]]], offsets west of UTC.
bool TimeZone::parseTail(const std::string& s, Tail& out) {
    size_t at = 0;
    int64_t west = 0;
    if (!abbreviation(s, at) || !clock(s, at, west, 24)) return false;
    // The string counts west as positive, hence the sign change: "CET-1CEST" gives standard 3600
    // and, by the one-hour default below, daylight 7200.
    out.standard = -west;
    out.daylight = out.standard;
    out.valid = true;
    if (at == s.size()) return true;
    if (!abbreviation(s, at)) return false;
    out.hasDaylight = true;
    out.daylight = out.standard + 3600;
    if (at < s.size() && s[at] != ',') {
        if (!clock(s, at, west, 24)) return false;
        out.daylight = -west;
    }
    for (Rule* rule : {&out.start, &out.end}) {
        if (at >= s.size() || s[at] != ',') return false;
        ++at;
        auto digits = [&](int& v) {
            size_t begin = at;
            v = 0;
            while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) && at - begin < 3)
                v = v * 10 + (s[at++] - '0');
            return at > begin;
        };
        if (at < s.size() && s[at] == 'M') {
            ++at;
            if (!digits(rule->month) || at >= s.size() || s[at++] != '.' || !digits(rule->week) ||
                at >= s.size() || s[at++] != '.' || !digits(rule->weekday))
                return false;
            if (rule->month < 1 || rule->month > 12 || rule->week < 1 || rule->week > 5 || rule->weekday > 6)
                return false;
        } else {
            rule->julian = at < s.size() && s[at] == 'J';
            if (rule->julian) ++at;
            if (!digits(rule->day) || rule->day > 365 || (rule->julian && rule->day < 1)) return false;
        }
        // Without a time the rule keeps its default of 7200 seconds, 02:00.
        if (at < s.size() && s[at] == '/' && !clock(s, ++at, rule->seconds, 167)) return false;
    }
    return at == s.size();
}

int64_t TimeZone::tailOffset(int64_t utc) const {
    if (!mTail.hasDaylight) return mTail.standard;
    int64_t y = 0;
    int m = 0, d = 0;
    civilFromDays(floorDiv(utc + mTail.standard, 86400), y, m, d);
    // The local day a rule names in year y.
    auto dayOf = [&](const Rule& r) -> int64_t {
        if (r.month > 0) {
            int64_t first = daysFromCivil(y, r.month, 1);
            int64_t firstWeekday = ((first + 4) % 7 + 7) % 7; // 0: Sunday
            // Week 5 means the last such weekday, so the loop steps back from days past the
            // month's end. For M10.5.0 in 2024, 1 October is a Tuesday: 1 + 5 + 28 = 34, then 27.
            int64_t day = 1 + (r.weekday - firstWeekday + 7) % 7 + 7 * (r.week - 1);
            while (day > daysInMonth(y, r.month))
                day -= 7;
            return first + day - 1;
        }
        int64_t jan1 = daysFromCivil(y, 1, 1);
        // J60 is 1 March in every year, so a leap year adds a day from there on; the plain form
        // below counts from 0 and includes 29 February.
        if (r.julian) return jan1 + r.day - 1 + (leapYear(y) && r.day >= 60 ? 1 : 0);
        return jan1 + r.day;
    };
    // Each change is given in the local time in force just before it, so the start subtracts the
    // standard offset and the end the daylight one.
    int64_t start = dayOf(mTail.start) * 86400 + mTail.start.seconds - mTail.standard;
    int64_t end = dayOf(mTail.end) * 86400 + mTail.end.seconds - mTail.daylight;
    // When the start falls after the end, daylight time runs across New Year, as in southern
    // zones.
    bool daylight = start < end ? (utc >= start && utc < end) : (utc < end || utc >= start);
    return daylight ? mTail.daylight : mTail.standard;
}

int64_t TimeZone::offsetSeconds(int64_t utc) const {
    if (mTransitions.empty() || utc >= mTransitions.back()) {
        if (mTail.valid) return tailOffset(utc);
        return mTransitions.empty() ? mBefore : mOffsets.back();
    }
    // Finds the first transition after the instant; the entry before it applies. A transition's
    // own instant therefore already has the new offset.
    auto it = std::upper_bound(mTransitions.begin(), mTransitions.end(), utc);
    if (it == mTransitions.begin()) return mBefore;
    return mOffsets[size_t(it - mTransitions.begin()) - 1];
}

int64_t TimeZone::weekOf(int64_t utcMs) const {
    int64_t utc = floorDiv(utcMs, 1000);
    int64_t days = floorDiv(utc + offsetSeconds(utc), 86400);
    // Day 0 gives 3, so its week begins on day -3 and the result is 19691229. The remainder can be
    // negative before the epoch: day -4, a Sunday, gives -1, corrected to 6.
    int64_t sinceMonday = (days + 3) % 7; // 1970-01-01 was a Thursday
    if (sinceMonday < 0) sinceMonday += 7;
    int64_t y = 0;
    int m = 0, d = 0;
    civilFromDays(days - sinceMonday, y, m, d);
    return y * 10000 + m * 100 + d;
}

} // namespace km::server
