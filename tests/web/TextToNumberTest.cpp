// The page's strtod and strtof against the C library's, here with the C library reading the
// plain decimal digits as the browser does in the page.
#include "engine/web/TextToNumber.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace km {
namespace {

// Takes a start and a length because the digits may sit inside a longer text; the copy ends them
// where the caller said. The check on end fails the test if the page's code hands over anything
// the C library would not read to its last character.
double libraryDecimal(const char* text, std::size_t length) {
    std::string plain(text, length);
    char* end = nullptr;
    double d = std::strtod(plain.c_str(), &end);
    EXPECT_EQ(end, plain.c_str() + plain.size()) << "the reader got more than a number: " << plain;
    return d;
}

// What one call reports: the value, how many characters it used and whether it set errno to
// ERANGE.
struct Reading {
    double value;
    std::ptrdiff_t used;
    bool outOfRange;
};

// Runs both readers on the same text and compares value, characters used and range error. errno is
// set to 0 before each call, because a successful reading leaves an old ERANGE in place.
template <typename T, typename Library, typename Page>
void expectSameReading(const std::string& text, Library library, Page page) {
    char* end = nullptr;
    errno = 0;
    T expected = library(text.c_str(), &end);
    Reading want{double(expected), end - text.c_str(), errno == ERANGE};
    errno = 0;
    end = nullptr;
    T got = page(text.c_str(), &end, libraryDecimal);
    Reading have{double(got), end - text.c_str(), errno == ERANGE};
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(have.used, want.used);
    EXPECT_EQ(have.outOfRange, want.outOfRange);
    // A NaN never equals itself and its bits may differ between readers, so being NaN is enough.
    if (std::isnan(want.value)) {
        EXPECT_TRUE(std::isnan(have.value));
    } else {
        // Compares bytes and not values, since == would accept 0 for -0.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof(T)), 0) << have.value << " against " << want.value;
    }
}

// The float reader needs its own pass, as rounding to double first can give another float.
// 1.0000000596046447753906251 lies just above the middle between 1 and the next float; as a double
// it becomes exactly the middle, which then rounds to the even neighbour 1 instead of up.
void expectBothSame(const std::string& text) {
    expectSameReading<double>(
        text, [](const char* s, char** e) { return std::strtod(s, e); }, textToDouble);
    expectSameReading<float>(
        text, [](const char* s, char** e) { return std::strtof(s, e); }, textToFloat);
}

// Where the reading stops matters as much as the value: "1e+" gives 1 and uses one character, "0x"
// gives 0 and stops before the x, and "abc" uses none.
TEST(TextToNumberTest, ReadsWhatTheCLibraryReadsAndStopsWhereItStops) {
    // Many entries sit on a rounding edge. As a double, 0x1p-1075 is half the smallest subnormal
    // and goes to the even side, 0, while 0x1.8p-1075 goes up to 0x1p-1074. As a float, the
    // 39-digit number ending in 448 is the first to overflow, and the one ending in 447 still
    // gives the largest float.
    const std::vector<std::string> texts = {
        // decimals, signs, space, what follows
        "0",
        "-0",
        "+1",
        "12.5",
        " \t\n42abc",
        ".5",
        "5.",
        "5.e3",
        "1e5",
        "1E-5",
        "1e",
        "1e+",
        "1e-x",
        "007",
        "3.14159265358979323846264338327950288",
        "-2.5e+10,",
        "1.2.3",
        "0.1",
        "123456789012345678901234567890",
        // nothing to read
        "",
        " ",
        "+",
        "-",
        ".",
        "-.e5",
        "e5",
        "abc",
        "x1",
        // infinities and NaN
        "inf",
        "-INF",
        "Infinity",
        "infinit",
        "infx",
        "in",
        "nan",
        "NaN(abc_1)",
        "nan(",
        "nan(a b)",
        "-nan",
        // hexadecimal, with rounding at the last kept bit, long mantissas, subnormals
        "0x1p3",
        "0X1.8P-1",
        "0x",
        "0x.",
        "0xg",
        "0x1p",
        "0x1p+",
        "-0x.8",
        "0x1.fffffffffffff8p0",
        "0x1.fffffffffffff7ffffp0",
        "0x1.00000000000008p0",
        "0x1.000000000000080000001p0",
        "0x1.000001p0",
        "0x1.0000010000000001p0",
        "0xffffffffffffffffffffp0",
        "0x1p-1074",
        "0x1p-1075",
        "0x1.8p-1075",
        "0x1p-1080",
        "0x1p-149",
        "0x1p-150",
        "0x1.0000001p-150",
        "0x1p1023",
        "0x1p1024",
        "0x1p127",
        "0x1p128",
        "0x0p99999",
        "0x1p99999999999",
        // overflow and underflow
        "1e308",
        "1.8e308",
        "1e400",
        "-1e400",
        "1e-320",
        "1e-400",
        "0e-400",
        "0.000e999999",
        "1e-40",
        "1e-50",
        "3.4028235e38",
        "3.4028236e38",
        "1e39",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        // floats half way between two neighbours, exactly and by a hair either side
        "1.000000059604644775390625",
        "1.0000000596046447753906251",
        "1.0000000596046447753906249",
        "1.000000178813934326171875",
        "1.0000001788139343261718749",
        "1.0000001788139343261718751",
        "340282356779733661637539395458142568448",
        "340282356779733661637539395458142568447",
        "340282356779733661637539395458142568449",
        "0."
        "0000000000000000000000000000000000000000000007006492321624085354618647916449580656401309709382578858"
        "78534141944895541342930300743319094181060791015625",
        "7."
        "0064923216240853546186479164495806564013097093825788587853414194489554134293030074331909418106079101"
        "5626e-46",
    };
    for (const std::string& text : texts)
        expectBothSame(text);
}

TEST(TextToNumberTest, RoundTripsAndRandomDigitsMatchTheCLibrary) {
    // The fixed seed makes each run try the same texts, so a failure can be repeated.
    std::mt19937_64 random(20270104);
    std::uniform_int_distribution<int> digit(0, 9), length(1, 30), exponent(-330, 330);
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        // Infinity and NaN print as words, which the table above covers. Skipping here also skips
        // the float and the random digits of this round.
        if (!std::isfinite(d)) continue;
        // 17 significant digits are enough to get the same double back, and 9 do the same for a
        // float.
        std::snprintf(buffer, sizeof buffer, i % 2 ? "%.17g" : "%.9g", d);
        expectBothSame(buffer);
        float f = 0;
        std::uint32_t fbits = std::uint32_t(bits >> 32);
        std::memcpy(&f, &fbits, sizeof f);
        if (!std::isfinite(f)) continue;
        // %a writes the float exactly in hexadecimal, which takes the readers through their other
        // notation.
        std::snprintf(buffer, sizeof buffer, "%a", double(f));
        expectBothSame(buffer);
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += char('0' + digit(random));
        // The point goes in the middle, so "1234" becomes "12.34" and a single "7" becomes ".7".
        text.insert(text.size() / 2, ".");
        // One round in seven keeps the full exponent, up to 330 either way, to reach the limits of
        // double. The others divide it by 8, which leaves at most 41 and stays around the limits
        // of float.
        text += "e" + std::to_string(exponent(random) / (i % 7 == 0 ? 1 : 8));
        expectBothSame(text);
        if (::testing::Test::HasFailure()) break; // one differing text says enough
    }
}

} // namespace
} // namespace km
