/*
 * Pins down decimal money: which texts it accepts, how it prints, and that sums do not drift as
 * doubles would. Most tests run a table of texts through parse and compare the canonical form from
 * toString or the two-decimal form from toF2. The last ones push doubles and sums to the length
 * limit of the text form, where a result has to stay readable by parse.
 */
#include "platform/money.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace km {
namespace {

// A refused text is reported as a failure together with the text. The test then goes on with zero,
// so the rest of the table still runs.
Money money(std::string_view text) {
    std::optional<Money> m = Money::parse(text);
    EXPECT_TRUE(m.has_value()) << text;
    return m.value_or(Money());
}

TEST(Money, ParseReadsPlainDecimalsAndWritesThemBackCanonically) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"0.000", "0"},
        {"0.3", "0.3"},
        {"12.35", "12.35"},
        {"0.50", "0.5"},
        {"100.00", "100"},
        {"-1.250", "-1.25"},
        // Leading zeros must not be taken as an octal prefix.
        {"007", "7"},
        {"0.08", "0.08"},
        {"09.9", "9.9"},
        {"123456789012345678901234567890.000000000000000000001",
         "123456789012345678901234567890.000000000000000000001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(money(c.text).toString(), c.canonical) << c.text;
        // Printing and parsing again must give an equal amount, even where the text itself got
        // shorter.
        EXPECT_EQ(money(money(c.text).toString()), money(c.text)) << c.text;
    }
}

TEST(Money, ParseRejectsAnythingButPlainDecimalText) {
    // The last entry is given its length because the bare literal would end at the NUL and read as
    // a valid "1". Exponents and grouping commas are refused outright, not read up to the first
    // odd character.
    const std::string_view bad[] = {
        "",      "-",
        ".",     ".5",
        "5.",    "-.5",
        "+1",    " 1",
        "1 ",    "1e3",
        "1E-2",  "1,5",
        "1,000", "1.2.3",
        "0x10",  "nan",
        "inf",   "--1",
        "1-",    "12.35元",
        "¥1",    std::string_view("1\0", 2),
    };
    for (std::string_view text : bad)
        EXPECT_FALSE(Money::parse(text).has_value()) << '"' << text << '"';
    // One character over the limit: a text of 400 characters is still accepted.
    EXPECT_FALSE(Money::parse(std::string(401, '9')).has_value());
}

TEST(Money, F2RoundsHalfAwayFromZero) {
    struct Case {
        const char* amount;
        const char* f2;
    };
    // Ties move away from zero on both sides. Rounding happens in one step, so 0.0049999 gives
    // 0.00 and does not first become 0.005. 9.995 carries into the whole part, and -0.004 loses
    // its sign with its digits.
    const Case cases[] = {
        {"0", "0.00"},         {"0.3", "0.30"},           {"99.7", "99.70"},
        {"12.5", "12.50"},     {"0.005", "0.01"},         {"-0.005", "-0.01"},
        {"2.675", "2.68"},     {"-2.675", "-2.68"},       {"2.665", "2.67"},
        {"0.015", "0.02"},     {"1.995", "2.00"},         {"9.995", "10.00"},
        {"0.0049999", "0.00"}, {"0.004", "0.00"},         {"-0.004", "0.00"},
        {"0.994999", "0.99"},  {"-2.5", "-2.50"},         {"-0.1", "-0.10"},
        {"12.35", "12.35"},    {"1000000", "1000000.00"}, {"123456789.125", "123456789.13"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(money(c.amount).toF2(), c.f2) << c.amount;
}

TEST(Money, SumsAreExact) {
    // In doubles this sum prints as 0.30000000000000004 at full precision.
    EXPECT_EQ((money("0.1") + money("0.2")).toString(), "0.3");
    EXPECT_EQ((money("1.2") + money("0.3")).toF2(), "1.50");
    EXPECT_EQ((money("0.3") - money("1")).toString(), "-0.7");
    EXPECT_EQ((money("12.35") - money("12.35")).toString(), "0");
    EXPECT_EQ((money("0.999") + money("0.001")).toString(), "1");

    // A double would drift after this many small credits.
    Money sum;
    const Money cent = money("0.01");
    for (int i = 0; i < 10000; ++i)
        sum += cent;
    // 10000 times 0.01 must come to exactly 100, and taking the same credits off again must leave
    // exactly zero.
    EXPECT_EQ(sum.toString(), "100");
    for (int i = 0; i < 10000; ++i)
        sum -= cent;
    EXPECT_TRUE(sum.isZero());
}

TEST(Money, ComparesByValueNotByText) {
    EXPECT_EQ(money("0.30"), money("0.3"));
    EXPECT_LT(money("0.29"), money("0.3"));
    EXPECT_GT(money("10"), money("9.999"));
    EXPECT_LT(money("-1"), Money());
    EXPECT_TRUE(money("-0.01").isNegative());
    // Zero has no sign, so "-0" must not pass for a debt.
    EXPECT_FALSE(money("-0").isNegative());
    EXPECT_FALSE(Money().isNegative());
    EXPECT_EQ(-money("1.5"), money("-1.5"));
}

TEST(Money, FromDoubleUsesTheShortestRoundTripText) {
    struct Case {
        double value;
        const char* text;
    };
    // The exponent has to be written out in full, since parse refuses text such as 1.5e-7.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.3, "0.3"},
        {0.1, "0.1"},
        {12.5, "12.5"},
        {2.675, "2.675"},
        {-2.675, "-2.675"},
        {1.5e-7, "0.00000015"},
        {1e21, "1000000000000000000000"},
        {123456.78, "123456.78"},
    };
    for (const Case& c : cases) {
        std::optional<Money> m = Money::fromDouble(c.value);
        ASSERT_TRUE(m.has_value()) << c.value;
        EXPECT_EQ(m->toString(), c.text) << c.value;
    }
    // printf("%.2f", 2.675) gives "2.67": the double lies just below 2.675.
    EXPECT_EQ(Money::fromDouble(2.675)->toF2(), "2.68");
    // Holds 0.0049, below the tie at 0.005, so it rounds down.
    EXPECT_EQ(Money::fromDouble(0.0049)->toF2(), "0.00");
}

TEST(Money, FromDoubleRejectsNonFiniteAndKeepsExtremesReadable) {
    EXPECT_FALSE(Money::fromDouble(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(Money::fromDouble(std::numeric_limits<double>::infinity()).has_value());
    EXPECT_FALSE(Money::fromDouble(-std::numeric_limits<double>::infinity()).has_value());

    // Whatever the server sends must store as text that reads back.
    for (double v : {DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324}) {
        std::optional<Money> m = Money::fromDouble(v);
        ASSERT_TRUE(m.has_value()) << v;
        EXPECT_TRUE(Money::parse(m->toF2()).has_value()) << v;
    }
    EXPECT_EQ(Money::fromDouble(5e-324)->toF2(), "0.00");
}

// The store writes toString and reads it with parse: a sum of two readable amounts must read
// back, and round only where no fen is touched.
TEST(Money, SumsNearTheTextLimitStillReadBack) {
    const Money huge = *Money::fromDouble(DBL_MAX);
    const Money tiny = *Money::fromDouble(5e-324);
    // With 200 nines on each side of a point this would be 401 characters, so the fraction has one
    // fewer. Adding 1 carries into a 201st whole digit, and the fraction must give up a place.
    const std::string nines = std::string(200, '9') + "." + std::string(199, '9'); // 400 characters
    // The exact sum of huge and tiny would take 309 + 1 + 324 = 634 characters, so its far
    // decimals are rounded away while the two printed ones stay. A minus sign uses up one of the
    // 400 places, which is why the negative limit has 399 nines.
    struct Case {
        Money a, b;
        std::string f2;
    } cases[] = {
        {huge, tiny, huge.toF2()},
        {-huge, -tiny, (-huge).toF2()},
        {money(nines), money("1"), "1" + std::string(199, '0') + "1.00"},
        {money("-" + nines.substr(0, 399)), money("-1"), "-1" + std::string(199, '0') + "1.00"},
        {money(nines), money("0." + std::string(397, '0') + "1"), "1" + std::string(200, '0') + ".00"},
        // Whole parts past the limit saturate at the largest readable amount.
        {money(std::string(400, '9')), money(std::string(400, '9')), std::string(400, '9') + ".00"},
        {money("-" + std::string(399, '9')), money("-" + std::string(399, '9')),
         "-" + std::string(399, '9') + ".00"},
    };
    for (const Case& c : cases) {
        const Money sum = c.a + c.b;
        const std::string text = sum.toString();
        std::optional<Money> back = Money::parse(text);
        ASSERT_TRUE(back.has_value()) << text.size() << " characters";
        // Equality with the sum itself means the rounding must happen in the addition. If toString
        // alone shortened the text, the amount read back would differ from the one in memory.
        EXPECT_EQ(*back, sum);
        EXPECT_EQ(sum.toF2(), c.f2);
    }
}

} // namespace
} // namespace km
