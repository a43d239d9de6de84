#include "engine/web/TextToNumber.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace km {
namespace {

// Exponents past this read as this: far beyond any double, and no overflow while adding.
constexpr long long EXPONENT_CAP = 100000000;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    char lower = char(c | 32);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool startsWithWord(const char* p, const char* word, int length) {
    for (int i = 0; i < length; ++i)
        if (char(p[i] | 32) != word[i]) return false;
    return true;
}

// An exponent's digits after 'e' or 'p' with its sign; nullptr when no digit follows.
const char* readExponent(const char* p, long long& exponent) {
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (!isDigit(*p)) return nullptr;
    long long value = 0;
    for (; isDigit(*p); ++p)
        if (value < EXPONENT_CAP) value = value * 10 + (*p - '0');
    exponent = negative ? -value : value;
    return p;
}

struct Decimal {
    const char* begin = nullptr; // the digits, point and exponent, without the sign
    const char* end = nullptr;
    bool nonZero = false;
};

// The decimal number at p, or an empty one (begin == end) when no digit is there.
Decimal scanDecimal(const char* p) {
    Decimal d;
    d.begin = d.end = p;
    bool digit = false;
    for (; isDigit(*p); ++p)
        digit = true, d.nonZero |= *p != '0';
    if (*p == '.')
        for (++p; isDigit(*p); ++p)
            digit = true, d.nonZero |= *p != '0';
    if (!digit) return d;
    if ((*p | 32) == 'e') {
        long long ignored = 0;
        if (const char* after = readExponent(p + 1, ignored)) p = after;
    }
    d.end = p;
    return d;
}

// Whole numbers of any size, little-endian in base 2^32: just what the exact comparison below
// needs (Boost's would bring a few KB more into the page's module).
using Big = std::vector<std::uint32_t>;

void multiplyAdd(Big& b, std::uint32_t factor, std::uint32_t add) {
    std::uint64_t carry = add;
    for (std::uint32_t& word : b) {
        std::uint64_t v = std::uint64_t(word) * factor + carry;
        word = std::uint32_t(v);
        carry = v >> 32;
    }
    if (carry) b.push_back(std::uint32_t(carry));
}

void timesPowerOfTen(Big& b, long long power) {
    for (; power >= 9; power -= 9)
        multiplyAdd(b, 1000000000u, 0);
    for (; power > 0; --power)
        multiplyAdd(b, 10, 0);
}

void timesPowerOfTwo(Big& b, long long power) {
    b.insert(b.begin(), std::size_t(power / 32), 0u);
    for (int bits = int(power % 32); bits > 0; bits -= 16)
        multiplyAdd(b, 1u << std::min(bits, 16), 0);
}

int compareBig(Big a, Big b) {
    while (!a.empty() && a.back() == 0)
        a.pop_back();
    while (!b.empty() && b.back() == 0)
        b.pop_back();
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Sign of (the decimal text's value - value), exactly; value is finite and positive.
int compareExactly(const Decimal& d, double value) {
    Big text;
    long long scale = 0; // the text is its digits * 10^scale
    bool afterPoint = false;
    const char* p = d.begin;
    for (; p < d.end && (isDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            afterPoint = true;
            continue;
        }
        multiplyAdd(text, 10, std::uint32_t(*p - '0'));
        if (afterPoint) --scale;
    }
    long long exponent = 0;
    if (p < d.end) readExponent(p + 1, exponent);
    scale += exponent;
    int binary = 0;
    double fraction = std::frexp(value, &binary); // value = fraction * 2^binary, 0.5 <= fraction < 1
    std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    binary -= 53;
    Big m = {std::uint32_t(mantissa), std::uint32_t(mantissa >> 32)};
    timesPowerOfTen(scale > 0 ? text : m, scale > 0 ? scale : -scale);
    timesPowerOfTwo(binary > 0 ? m : text, binary > 0 ? binary : -binary);
    return compareBig(text, m);
}

// A hexadecimal number after "0x" rounded once to `bits` of precision, the smallest unit
// 2^minExponent; nullptr when no hex digit follows.
const char* scanHex(const char* p, int bits, int minExponent, double& value, bool& inexact) {
    std::uint64_t m = 0;
    long long e2 = 0;
    bool sticky = false, digit = false, point = false;
    for (;; ++p) {
        if (*p == '.' && !point) {
            point = true;
            continue;
        }
        int v = hexValue(*p);
        if (v < 0) break;
        digit = true;
        if (m >> 60 == 0) {
            m = m * 16 + std::uint64_t(v);
            if (point) e2 -= 4;
        } else {
            sticky |= v != 0;
            if (!point) e2 += 4;
        }
    }
    if (!digit) return nullptr;
    if ((*p | 32) == 'p') {
        long long exponent = 0;
        if (const char* after = readExponent(p + 1, exponent)) {
            p = after;
            e2 += exponent;
        }
    }
    inexact = false;
    if (m == 0) {
        value = 0;
        return p;
    }
    int top = 63;
    while (!(m >> top & 1))
        --top;
    long long highest = e2 + top;
    long long drop = highest >= minExponent + bits - 1 ? top + 1 - bits : minExponent - e2;
    std::uint64_t q = m;
    if (drop > 0) {
        std::uint64_t rest = drop >= 64 ? m : m & ((std::uint64_t(1) << drop) - 1);
        q = drop >= 64 ? 0 : m >> drop;
        bool up = false;
        if (drop <= 64) {
            std::uint64_t half = std::uint64_t(1) << (drop - 1);
            up = rest > half || (rest == half && (sticky || (q & 1)));
        }
        inexact = rest != 0 || sticky;
        q += up ? 1 : 0;
        e2 += drop;
    } else {
        inexact = sticky;
    }
    // q holds at most `bits` + 1 bits, so this is exact but for an overflow to infinity.
    value = std::ldexp(double(q), int(std::clamp(e2, -4096LL, 4096LL)));
    return p;
}

struct Scanned {
    enum Kind { None, Number, Hex, Infinite, NaN } kind = None;
    bool negative = false;
    Decimal decimal;
    const char* hexDigits = nullptr; // after "0x"
    const char* end = nullptr;
};

Scanned scan(const char* text) {
    Scanned s;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '+' || *p == '-') s.negative = *p++ == '-';
    if (startsWithWord(p, "inf", 3)) {
        s.kind = Scanned::Infinite;
        s.end = p + (startsWithWord(p, "infinity", 8) ? 8 : 3);
        return s;
    }
    if (startsWithWord(p, "nan", 3)) {
        s.kind = Scanned::NaN;
        s.end = p + 3;
        if (*s.end == '(') {
            const char* q = s.end + 1;
            while (isDigit(*q) || unsigned((*q | 32) - 'a') < 26u || *q == '_')
                ++q;
            if (*q == ')') s.end = q + 1;
        }
        return s;
    }
    if (p[0] == '0' && (p[1] | 32) == 'x') {
        s.kind = Scanned::Hex;
        s.hexDigits = p + 2;
        s.end = p + 1; // "0x" without digits is the number 0
        return s;
    }
    s.decimal = scanDecimal(p);
    if (s.decimal.begin != s.decimal.end) {
        s.kind = Scanned::Number;
        s.end = s.decimal.end;
    }
    return s;
}

// Out of range as the C library tells it: overflowed, or zero or subnormal though the digits
// were not all zero.
template <typename T> bool outOfRange(T value, bool inexact) {
    return std::isinf(value) || (inexact && (value == 0 || std::fpclassify(value) == FP_SUBNORMAL));
}

template <typename T> T read(const char* text, char** end, DecimalReader decimal) {
    constexpr bool isFloat = sizeof(T) == sizeof(float);
    constexpr int bits = std::numeric_limits<T>::digits;
    constexpr int minExponent = std::numeric_limits<T>::min_exponent - bits; // -1074, -149
    // errno stays as it was unless the reading sets it; nextafter and ldexp may touch it.
    const int saved = errno;
    bool range = false;
    Scanned s = scan(text);
    T value = 0;
    switch (s.kind) {
    case Scanned::None:
        if (end) *end = const_cast<char*>(text);
        errno = EINVAL;
        return 0;
    case Scanned::Infinite:
        value = std::numeric_limits<T>::infinity();
        break;
    case Scanned::NaN:
        if (end) *end = const_cast<char*>(s.end);
        return std::numeric_limits<T>::quiet_NaN();
    case Scanned::Hex: {
        double v = 0;
        bool inexact = false;
        if (const char* after = scanHex(s.hexDigits, bits, minExponent, v, inexact)) {
            s.end = after;
            value = T(v);
            range = outOfRange(value, inexact);
        }
        break;
    }
    case Scanned::Number: {
        double d = decimal(s.decimal.begin, std::size_t(s.decimal.end - s.decimal.begin));
        if constexpr (isFloat) {
            // Rounding to the double and then to the float goes wrong only where the double
            // lies half way between two floats: there the text itself decides.
            float f = float(d);
            if (std::isfinite(d) && double(f) != d) {
                float below = double(f) < d ? f : std::nextafter(f, 0.0f);
                float above = double(f) < d ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
                double aboveValue = std::isinf(above) ? 0x1p128 : double(above);
                if ((double(below) + aboveValue) / 2 == d) {
                    int side = compareExactly(s.decimal, d);
                    if (side != 0) f = side > 0 ? above : below;
                }
            }
            value = f;
        } else {
            value = d;
        }
        range = outOfRange(value, s.decimal.nonZero);
        break;
    }
    }
    if (end) *end = const_cast<char*>(s.end);
    errno = range ? ERANGE : saved;
    return s.negative ? -value : value;
}

} // namespace

double textToDouble(const char* text, char** end, DecimalReader decimal) {
    return read<double>(text, end, decimal);
}

float textToFloat(const char* text, char** end, DecimalReader decimal) {
    return read<float>(text, end, decimal);
}

} // namespace km
