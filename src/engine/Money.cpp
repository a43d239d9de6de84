#include "platform/money.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace km {
namespace {

// Long enough for any double written with two decimals (309 integer digits), short enough
// that garbage cannot make parsing expensive.
constexpr size_t MAX_TEXT_LENGTH = 400;

boost::multiprecision::cpp_int pow10(unsigned n) {
    boost::multiprecision::cpp_int r = 1;
    for (unsigned i = 0; i < n; ++i)
        r *= 10;
    return r;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Boost reads a leading '0' as an octal prefix, so hand it the digits without one.
boost::multiprecision::cpp_int fromDigits(const std::string& digits) {
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    return boost::multiprecision::cpp_int(digits.substr(first));
}

} // namespace

Money::Money(Int units, unsigned scale) : mUnits(std::move(units)), mScale(scale) {
    normalise();
}

void Money::normalise() {
    while (mScale > 0 && mUnits % 10 == 0) {
        mUnits /= 10;
        --mScale;
    }
    if (mUnits.is_zero()) mScale = 0;
    fitText();
}

// A sum of two readable amounts can be longer than parse reads (a huge balance plus a credit
// of 1e-300 yuan), and the store would then hold text it cannot read back: the fraction is
// rounded, half away from zero, until the text fits. The lost digits lie hundreds of places
// below a fen. A whole part too long even then (past 10^399 yuan) saturates at the largest
// amount the text can hold, as the store's other sums saturate at their limits.
void Money::fitText() {
    auto length = [this](size_t digits) {
        size_t whole = digits > mScale ? digits - mScale : 1;
        return (isNegative() ? 1 : 0) + whole + (mScale ? 1 + mScale : 0);
    };
    Int magnitude = abs(mUnits);
    if (magnitude.is_zero()) return;
    // log10(2) < 0.30103: a cheap upper bound on the digits, so ordinary amounts skip str().
    const size_t bound = size_t(double(boost::multiprecision::msb(magnitude)) * 0.30103) + 2;
    if (length(bound) <= MAX_TEXT_LENGTH) return;
    const size_t over = length(magnitude.str().size());
    if (over <= MAX_TEXT_LENGTH) return;
    const bool negative = isNegative();
    if (mScale > 0) {
        const unsigned drop = unsigned(std::min<size_t>(over - MAX_TEXT_LENGTH, mScale));
        const Int divisor = pow10(drop);
        Int remainder = magnitude % divisor;
        magnitude /= divisor;
        if (remainder * 2 >= divisor) magnitude += 1;
        mScale -= drop;
    }
    const size_t sign = negative ? 1 : 0;
    if (mScale == 0 && sign + magnitude.str().size() > MAX_TEXT_LENGTH)
        magnitude = pow10(unsigned(MAX_TEXT_LENGTH - sign)) - 1;
    mUnits = negative ? Int(-magnitude) : magnitude;
    normalise();
}

std::optional<Money> Money::parse(std::string_view text) {
    if (text.empty() || text.size() > MAX_TEXT_LENGTH) return std::nullopt;
    size_t pos = 0;
    bool negative = text[0] == '-';
    if (negative) ++pos;
    std::string digits;
    size_t intStart = pos;
    while (pos < text.size() && isDigit(text[pos]))
        digits += text[pos++];
    if (pos == intStart) return std::nullopt;
    unsigned scale = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t fracStart = pos;
        while (pos < text.size() && isDigit(text[pos]))
            digits += text[pos++];
        if (pos == fracStart) return std::nullopt;
        scale = static_cast<unsigned>(pos - fracStart);
    }
    if (pos != text.size()) return std::nullopt;
    Int units = fromDigits(digits);
    if (negative) units = -units;
    return Money(std::move(units), scale);
}

std::optional<Money> Money::fromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // The fewest significant digits that read back as the same double.
    char buf[64];
    for (int precision = 0; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    // buf is "[-]d[<point>ddd]e<sign>dd"; the point is whatever the C locale prints.
    std::string_view text(buf);
    size_t pos = 0;
    bool negative = text[0] == '-';
    if (negative) ++pos;
    std::string digits;
    unsigned fraction = 0;
    bool afterPoint = false;
    for (; pos < text.size() && text[pos] != 'e'; ++pos) {
        if (isDigit(text[pos])) {
            digits += text[pos];
            if (afterPoint) ++fraction;
        } else {
            afterPoint = true;
        }
    }
    int exponent = std::atoi(text.data() + pos + 1);
    Int units = fromDigits(digits);
    if (negative) units = -units;
    // value = units * 10^(exponent - fraction)
    int shift = exponent - static_cast<int>(fraction);
    if (shift >= 0) return Money(units * pow10(static_cast<unsigned>(shift)), 0);
    return Money(std::move(units), static_cast<unsigned>(-shift));
}

std::string Money::toString() const {
    Int magnitude = abs(mUnits);
    std::string digits = magnitude.str();
    if (mScale > 0) {
        if (digits.size() <= mScale) digits.insert(0, mScale + 1 - digits.size(), '0');
        digits.insert(digits.size() - mScale, 1, '.');
    }
    return isNegative() ? "-" + digits : digits;
}

std::string Money::toF2() const {
    Int cents = abs(mUnits);
    if (mScale <= 2) {
        cents *= pow10(2 - mScale);
    } else {
        Int divisor = pow10(mScale - 2);
        Int remainder = cents % divisor;
        cents /= divisor;
        if (remainder * 2 >= divisor) cents += 1;
    }
    std::string digits = cents.str();
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    digits.insert(digits.size() - 2, 1, '.');
    // An amount that rounds to zero is shown without a sign.
    return isNegative() && !cents.is_zero() ? "-" + digits : digits;
}

Money Money::operator-() const {
    return Money(-mUnits, mScale);
}

Money& Money::operator+=(const Money& other) {
    if (mScale < other.mScale) {
        mUnits = mUnits * pow10(other.mScale - mScale) + other.mUnits;
        mScale = other.mScale;
    } else {
        mUnits += other.mUnits * pow10(mScale - other.mScale);
    }
    normalise();
    return *this;
}

Money& Money::operator-=(const Money& other) {
    return *this += -other;
}

int Money::compare(const Money& other) const {
    if (mScale == other.mScale) return mUnits.compare(other.mUnits);
    if (mScale < other.mScale) return (mUnits * pow10(other.mScale - mScale)).compare(other.mUnits);
    return mUnits.compare(other.mUnits * pow10(mScale - other.mScale));
}

} // namespace km
