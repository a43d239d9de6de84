/*
 * Reads table cells as flags, integers, floating-point numbers, decimals and single characters,
 * and reports the ones that do not convert. The number readers trim the text and check its form
 * before computing a value, so a malformed cell and an out-of-range one get different messages.
 * Failures go through logFailure(), which adds the cell's position if a WhereScope is alive on the
 * same thread. The scope must therefore enclose the read.
 */
#include "tables/ReadValue.h"

#include "platform/log.h"
#include "platform/money.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace km::cell {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\r\n\v\f";

// Unlike std::isdigit, this ignores the locale and accepts negative char values.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

void logBadFormat(std::string_view text) {
    logFailure("The input string '" + std::string(text) + "' was not in a correct format.");
}

void logOverflow(std::string_view typeName) {
    logFailure("Value was either too large or too small for " + std::string(typeName) + ".");
}

// Splits an optional sign off trimmed text; the rest must be digits only.
struct SignedDigits {
    bool negative = false;
    std::string_view digits;
};

// "+5" gives digits "5", while "", "-" and "1 2" give nullopt. The digits are a view into the
// caller's text and must not outlive it.
std::optional<SignedDigits> signedDigits(std::string_view text) {
    std::string_view t = trim(text);
    SignedDigits out;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        out.negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    for (char c : t) {
        if (!isDigit(c)) return std::nullopt;
    }
    out.digits = t;
    return out;
}

// Magnitude of a digit string, or nullopt above `max`.
std::optional<unsigned long long> magnitude(std::string_view digits, unsigned long long max) {
    unsigned long long value = 0;
    for (char c : digits) {
        unsigned d = unsigned(c - '0');
        // This is value * 10 + d > max, rearranged so nothing overflows. With max 255, the last
        // digit of "256" compares 25 with (255 - 6) / 10 = 24 and fails; "255" compares 25 with 25
        // and passes. d > max is tested first because max - d would wrap.
        if (d > max || value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Sign, digits, optional point and digits, optional exponent; at least one mantissa digit.
bool isDecimalNumber(std::string_view t, bool allowExponent) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t mantissaDigits = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i, ++mantissaDigits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++mantissaDigits;
    }
    // "5." and ".5" pass; "." and "+" do not.
    if (mantissaDigits == 0) return false;
    if (allowExponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    // Leftover text makes the number invalid: "1,000" stops at the comma, and "1e5" stops at the e
    // when exponents are not allowed.
    return i == t.size();
}

// strtod honours the C locale's decimal point; the tables always use '.'.
std::string localised(std::string_view t) {
    std::string s(t);
    const char* point = std::localeconv()->decimal_point;
    if (point && point[0] != '.' && point[0] != '\0' && point[1] == '\0') {
        for (char& c : s) {
            if (c == '.') c = point[0];
        }
    }
    return s;
}

// The form is checked first because strtod alone would also take "inf", "nan" and hex, and would
// stop silently at trailing text.
template <class F> std::optional<F> readFloating(std::string_view text, std::string_view typeName) {
    std::string_view t = trim(text);
    if (!isDecimalNumber(t, true)) {
        logBadFormat(text);
        return std::nullopt;
    }
    std::string s = localised(t);
    // The library sets errno on a range error but does not reset it on success, so an old ERANGE
    // could be mistaken for a new one.
    errno = 0;
    F value;
    // strtof applies float's own range: "1e39" overflows here but is a normal double.
    if constexpr (std::is_same_v<F, float>) {
        value = std::strtof(s.c_str(), nullptr);
    } else {
        value = std::strtod(s.c_str(), nullptr);
    }
    // ERANGE also flags underflow, which rounds towards zero and is fine.
    if (errno == ERANGE && std::isinf(value)) {
        logOverflow(typeName);
        return std::nullopt;
    }
    return value;
}

} // namespace

// Returns a view into the same storage; text of white space alone gives an empty view.
std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

namespace {
// The innermost live scope of this thread, or null when no cell is being read.
thread_local const Where* gWhere = nullptr;
}

// The Where is copied, but its views and the failed pointer still refer to the caller's data,
// which must outlive the scope. Scopes must end in reverse order on the thread that made them,
// since each restores the one before it.
WhereScope::WhereScope(const Where& where) : mOuter(gWhere), mWhere(where) {
    gWhere = &mWhere;
}
WhereScope::~WhereScope() {
    gWhere = mOuter;
}

void logFailure(std::string_view message) {
    if (!gWhere) {
        Log::info(message);
        return;
    }
    // TemplateProperty::read() returns nothing, so this flag is how TemplateMgr learns that the
    // cell must be marked as failed.
    if (gWhere->failed) *gWhere->failed = true;
    Log::error(std::string(gWhere->file) + " line " + std::to_string(gWhere->line) + " column " +
               std::to_string(gWhere->column) + " (" + std::string(gWhere->name) +
               "): " + std::string(message));
}

std::optional<bool> readBool(std::string_view text) {
    std::string_view t = trim(text);
    // Only a is folded to lower case, so b must be given in lower case.
    auto equalsIgnoreCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != b[i]) return false;
        }
        return true;
    };
    if (equalsIgnoreCase(t, "true")) return true;
    if (equalsIgnoreCase(t, "false")) return false;
    logFailure("String '" + std::string(text) + "' was not recognized as a valid Boolean.");
    return std::nullopt;
}

// min must be negative, or the limit for negative input comes out wrong. For -128 to 127, that
// limit is 127 + 1 = 128, so "-128" passes and "128" overflows.
std::optional<long long> readSigned(std::string_view text, long long min, long long max,
                                    std::string_view typeName) {
    auto parts = signedDigits(text);
    if (!parts) {
        logBadFormat(text);
        return std::nullopt;
    }
    // The negative bound's magnitude is one more than the positive one.
    unsigned long long limit =
        parts->negative ? (unsigned long long)(-(min + 1)) + 1 : (unsigned long long)max;
    auto mag = magnitude(parts->digits, limit);
    if (!mag) {
        logOverflow(typeName);
        return std::nullopt;
    }
    if (!parts->negative) return (long long)*mag;
    // The magnitude of the lowest long long does not fit the type, so 1 is taken off before
    // negating and again after: 5 gives -4 - 1 = -5. Zero is handled apart because 0 - 1 would
    // wrap.
    return *mag == 0 ? 0 : -(long long)(*mag - 1) - 1;
}

std::optional<unsigned long long> readUnsigned(std::string_view text, unsigned long long max,
                                               std::string_view typeName) {
    auto parts = signedDigits(text);
    if (!parts) {
        logBadFormat(text);
        return std::nullopt;
    }
    // A limit of 0 lets "-0" through as 0 and reports "-1" as an overflow, not as a bad format.
    auto mag = magnitude(parts->digits, parts->negative ? 0 : max);
    if (!mag) {
        logOverflow(typeName);
        return std::nullopt;
    }
    return *mag;
}

std::optional<float> readSingle(std::string_view text) {
    return readFloating<float>(text, "a Single");
}
std::optional<double> readDouble(std::string_view text) {
    return readFloating<double>(text, "a Double");
}

// out is written only on success. Exponents are refused, and a text that Money::parse() rejects
// gets the same bad-format line.
bool readDecimal(std::string_view text, Money& out) {
    std::string_view t = trim(text);
    if (isDecimalNumber(t, false)) {
        // Money reads no '+' and no bare-point forms such as ".5" or "5.".
        std::string plain(t.front() == '+' ? t.substr(1) : t);
        size_t point = plain.find('.');
        if (point != std::string::npos) {
            // start skips a minus sign, so "-.5" becomes "-0.5" and "5." becomes "5".
            size_t start = plain.front() == '-' ? 1 : 0;
            if (point == start) plain.insert(point, "0");
            if (plain.back() == '.') plain.pop_back();
        }
        if (auto money = Money::parse(plain)) {
            out = *money;
            return true;
        }
    }
    logBadFormat(text);
    return false;
}

// Not trimmed, so a single space is a valid value. The size is in bytes, so a multi-byte UTF-8
// character fails.
std::optional<char> readChar(std::string_view text) {
    if (text.size() == 1) return text.front();
    logFailure("String must be exactly one character long.");
    return std::nullopt;
}

// readEnum() ends here when text that does not start with a sign or digit matches no name; this
// includes an empty cell.
void logUnknownEnumName(std::string_view text) {
    logFailure("Requested value '" + std::string(text) + "' was not found.");
}

} // namespace km::cell
