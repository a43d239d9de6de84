/*
 * Pins ReadValue, which turns the text of a table cell into an optional value of the requested
 * type. Tests pair accepted cells with their values and rejected cells with the exact message that
 * is logged. A failed conversion gives nullopt and one Info line, while a success or an
 * unsupported type writes nothing. The fixture records the log, and onlyLine checks that single
 * line and clears it, so that the next case starts from an empty log.
 */
#include "tables/ReadValue.h"

#include "platform/log.h"
#include "platform/money.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace km {

// The 16-bit underlying type matters: the enum test expects a number that is too large to be
// reported as an Int16 error.
enum class SampleKind : std::int16_t { None = 0, Silver = 1, Gold = 2 };

// A specialization has to stand in a namespace that encloses the primary template, so this cannot
// move into the unnamed namespace below.
template <> struct EnumNames<SampleKind> {
    static std::span<const std::pair<std::string_view, SampleKind>> names() {
        // Static storage, because the returned span only points at the array and would dangle if
        // the array were local to the call.
        static constexpr std::pair<std::string_view, SampleKind> LIST[] = {
            {"None", SampleKind::None}, {"Silver", SampleKind::Silver}, {"Gold", SampleKind::Gold}};
        return LIST;
    }
};

// Has no EnumNames specialization, so it converts from numbers but not from names: "1" gives B,
// while "B" is not found.
enum class Unnamed { A, B };

namespace {

class ReadValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPreviousSink = Log::sink();
        Log::setSink(&mLog);
    }
    // Restores the global sink before mLog is destroyed.
    void TearDown() override { Log::setSink(mPreviousSink); }

    // The one plain-log line a failed conversion must write.
    std::string onlyLine() {
        EXPECT_EQ(mLog.lines.size(), 1u);
        // EXPECT_EQ does not stop the function, so an empty log must be caught here before element
        // 0 is read.
        if (mLog.lines.empty()) return {};
        EXPECT_EQ(mLog.lines[0].level, LogLevel::Info);
        std::string text = mLog.lines[0].text;
        mLog.lines.clear();
        return text;
    }

    RecordingLogSink mLog;
    LogSink* mPreviousSink = nullptr;
};

// A template, because the expected value has the type under test; rejected cells need only the
// message.
template <class V> struct Accepted {
    const char* cell;
    V value;
};

struct Rejected {
    const char* cell;
    const char* message;
};

TEST_F(ReadValueTest, Int32) {
    // Whitespace on both sides is skipped, including vertical tab and form feed. A leading zero
    // does not mean octal, and a plus sign is allowed.
    const Accepted<std::int32_t> good[] = {
        {"42", 42}, {" 42 ", 42}, {"\t\r\n\v\f7\r", 7},       {"+5", 5},
        {"-0", 0},  {"007", 7},   {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
    };
    for (const auto& c : good) {
        EXPECT_EQ(ReadValue<std::int32_t>(c.cell), c.value) << c.cell;
    }
    // Also makes sure that the rejected cells below start with an empty log, which onlyLine needs
    // for its count of one.
    EXPECT_TRUE(mLog.lines.empty());

    // Two kinds of failure: a malformed cell is quoted untrimmed, spaces included, and a
    // well-formed number outside the range names the type instead. Length alone does not make a
    // number malformed, so the 23-digit one is a range error.
    const Rejected bad[] = {
        {"", "The input string '' was not in a correct format."},
        {"   ", "The input string '   ' was not in a correct format."},
        {"12a", "The input string '12a' was not in a correct format."},
        {"1 2", "The input string '1 2' was not in a correct format."},
        {"1.0", "The input string '1.0' was not in a correct format."},
        {"+-1", "The input string '+-1' was not in a correct format."},
        {"-", "The input string '-' was not in a correct format."},
        {"2147483648", "Value was either too large or too small for an Int32."},
        {"-2147483649", "Value was either too large or too small for an Int32."},
        {"99999999999999999999999", "Value was either too large or too small for an Int32."},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(ReadValue<std::int32_t>(c.cell), std::nullopt) << c.cell;
        EXPECT_EQ(onlyLine(), c.message) << c.cell;
    }
}

TEST_F(ReadValueTest, IntegerRangesOfEveryWidth) {
    EXPECT_EQ(ReadValue<std::int8_t>("-128"), std::int8_t(-128));
    EXPECT_EQ(ReadValue<std::uint8_t>("255"), std::uint8_t(255));
    EXPECT_EQ(ReadValue<std::int16_t>("-32768"), std::int16_t(-32768));
    EXPECT_EQ(ReadValue<std::uint16_t>("65535"), std::uint16_t(65535));
    EXPECT_EQ(ReadValue<std::uint32_t>("4294967295"), 4294967295u);
    // A minus sign is valid syntax for unsigned types too. "-0" is therefore zero, and "-1" below
    // is out of range and not malformed.
    EXPECT_EQ(ReadValue<std::uint32_t>("-0"), 0u);
    EXPECT_EQ(ReadValue<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ReadValue<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ReadValue<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(mLog.lines.empty());

    EXPECT_EQ(ReadValue<std::int8_t>("128"), std::nullopt);
    // The 8-bit types are described in words here, while the wider ones are named, such as Int16.
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for a signed byte.");
    EXPECT_EQ(ReadValue<std::uint8_t>("256"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for an unsigned byte.");
    EXPECT_EQ(ReadValue<std::int16_t>("32768"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for an Int16.");
    EXPECT_EQ(ReadValue<std::uint16_t>("-1"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for a UInt16.");
    EXPECT_EQ(ReadValue<std::uint32_t>("-1"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for a UInt32.");
    EXPECT_EQ(ReadValue<std::int64_t>("9223372036854775808"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for an Int64.");
    EXPECT_EQ(ReadValue<std::uint64_t>("18446744073709551616"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for a UInt64.");
}

TEST_F(ReadValueTest, Bool) {
    // Case and surrounding whitespace are ignored, but the whole word must match: "truee" and "1"
    // are rejected.
    const Accepted<bool> good[] = {{"True", true}, {"false", false}, {" TRUE\r", true}, {"\tFaLsE ", false}};
    for (const auto& c : good)
        EXPECT_EQ(ReadValue<bool>(c.cell), c.value) << c.cell;
    EXPECT_TRUE(mLog.lines.empty());

    for (const char* cell : {"", "1", "yes", "truee"}) {
        EXPECT_EQ(ReadValue<bool>(cell), std::nullopt) << cell;
        EXPECT_EQ(onlyLine(), "String '" + std::string(cell) + "' was not recognized as a valid Boolean.");
    }
}

TEST_F(ReadValueTest, FloatingPoint) {
    // A value too small for a double, such as 1e-400, becomes 0 without a message, whereas the too
    // large 1e400 further down is an error.
    const Accepted<double> good[] = {{"1.5", 1.5}, {" -2.5e3 ", -2500.0}, {".5", 0.5},    {"5.", 5.0},
                                     {"+3", 3.0},  {"1E-2", 0.01},        {"1e-400", 0.0}};
    for (const auto& c : good)
        EXPECT_EQ(ReadValue<double>(c.cell), c.value) << c.cell;
    EXPECT_EQ(ReadValue<float>("0.25"), 0.25f);
    EXPECT_TRUE(mLog.lines.empty());

    // A comma is not accepted as a separator, and hexadecimal, infinity and NaN spellings are
    // refused, as are numbers with no digits or an unfinished exponent.
    for (const char* cell : {"", "1,5", "0x10", "inf", "nan", "1e", ".", "e5", "1.2.3"}) {
        EXPECT_EQ(ReadValue<double>(cell), std::nullopt) << cell;
        EXPECT_EQ(onlyLine(), "The input string '" + std::string(cell) + "' was not in a correct format.");
    }
    EXPECT_EQ(ReadValue<double>("1e400"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for a Double.");
    // 3.5e38 fits a double but lies just above the largest float, about 3.4e38, so the limit is
    // that of the requested type.
    EXPECT_EQ(ReadValue<float>("3.5e38"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for a Single.");
}

TEST_F(ReadValueTest, DecimalIsExact) {
    // The text form is normalized: "1.50" prints as "1.5", ".5" gains a leading zero and "7."
    // loses its point.
    const std::pair<const char*, const char*> good[] = {
        {"12.35", "12.35"}, {" +1.50 ", "1.5"}, {"-0.5\r", "-0.5"},
        {".5", "0.5"},      {"-.5", "-0.5"},    {"7.", "7"},
    };
    for (const auto& [cell, text] : good) {
        auto value = ReadValue<Money>(cell);
        // An assertion that stops the test, since the next line dereferences the optional.
        ASSERT_TRUE(value.has_value()) << cell;
        EXPECT_EQ(value->toString(), text) << cell;
    }
    EXPECT_EQ(ReadValue<Money>("0.1")->toString(), "0.1");
    EXPECT_TRUE(mLog.lines.empty());

    // Unlike the floating-point types, Money refuses an exponent, so "1e3" is malformed here.
    for (const char* cell : {"", "1e3", "1,5", "abc", "."}) {
        EXPECT_EQ(ReadValue<Money>(cell), std::nullopt) << cell;
        EXPECT_EQ(onlyLine(), "The input string '" + std::string(cell) + "' was not in a correct format.");
    }
}

// Strings are the exception to trimming: spaces and the carriage return stay, and an empty cell is
// a value and not a failure.
TEST_F(ReadValueTest, StringIsTakenAsItStands) {
    EXPECT_EQ(ReadValue<std::string>(" a b\r"), " a b\r");
    EXPECT_EQ(ReadValue<std::string>(""), "");
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(ReadValueTest, EnumByNameOrNumber) {
    EXPECT_EQ(ReadValue<SampleKind>("Gold"), SampleKind::Gold);
    EXPECT_EQ(ReadValue<SampleKind>(" Silver "), SampleKind::Silver);
    EXPECT_EQ(ReadValue<SampleKind>("2"), SampleKind::Gold);
    // A number needs no matching name, so a caller can receive an enum value outside the listed
    // ones.
    EXPECT_EQ(ReadValue<SampleKind>("7"), SampleKind(7));
    EXPECT_EQ(ReadValue<Unnamed>("1"), Unnamed::B);
    EXPECT_TRUE(mLog.lines.empty());

    // Names are matched with case, unlike the Boolean words.
    EXPECT_EQ(ReadValue<SampleKind>("gold"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Requested value 'gold' was not found.");
    EXPECT_EQ(ReadValue<Unnamed>("B"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Requested value 'B' was not found.");
    EXPECT_EQ(ReadValue<SampleKind>(""), std::nullopt);
    EXPECT_EQ(onlyLine(), "Requested value '' was not found.");
    // 40000 is above 32767, the largest value of the underlying type, so this is a range error and
    // not an unknown name.
    EXPECT_EQ(ReadValue<SampleKind>("40000"), std::nullopt);
    EXPECT_EQ(onlyLine(), "Value was either too large or too small for an Int16.");
}

TEST_F(ReadValueTest, CharTakesExactlyOneCharacter) {
    EXPECT_EQ(ReadValue<char>("x"), 'x');
    EXPECT_EQ(ReadValue<char>("xy"), std::nullopt);
    EXPECT_EQ(onlyLine(), "String must be exactly one character long.");
}

// An unsupported type is the one case here where nullopt comes without a log line.
TEST_F(ReadValueTest, OtherTypesAreLeftAloneSilently) {
    EXPECT_EQ(ReadValue<std::vector<int>>("1"), std::nullopt);
    EXPECT_TRUE(mLog.lines.empty());
}

} // namespace
} // namespace km
