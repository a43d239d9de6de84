/*
 * Pins the conversion between JSON text and LooseValue trees, in which scalar leaves become
 * strings in both directions while null and empty containers stay as they are. ImportJson writes
 * text from a table or list, ExportJson reads text whose root is an object, and
 * ExportJsonToArrayList reads text whose root is an array. Each gives nullopt when it cannot
 * convert. The fixture replaces the global log sink with a recording one, because whether a
 * failure is logged is part of what is tested.
 */
#include "tables/JsonForLink.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>

namespace km {
namespace {

using Table = LooseValue::Table;
using List = LooseValue::List;

class JsonForLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPreviousSink = Log::sink();
        Log::setSink(&mLog);
    }
    // The sink is global and mLog dies with the fixture, so the earlier sink must be put back
    // after each test.
    void TearDown() override { Log::setSink(mPreviousSink); }

    RecordingLogSink mLog;
    LogSink* mPreviousSink = nullptr;
};

TEST_F(JsonForLinkTest, ImportWritesLeavesAsStrings) {
    EXPECT_EQ(JsonForLink::ImportJson(Table{{"a", 3}}), R"({"a":"3"})");
    EXPECT_EQ(JsonForLink::ImportJson(Table{{"f", 0.1}, {"t", true}, {"u", 4294967295u}}),
              R"({"f":"0.1","t":"True","u":"4294967295"})");
    EXPECT_EQ(JsonForLink::ImportJson(List{Table{{"k", "v"}}, "t"}), R"([{"k":"v"},"t"])");
    // Null is written as a bare null and not as a quoted string, and empty containers keep their
    // kind.
    EXPECT_EQ(JsonForLink::ImportJson(List{List{}, Table{}, nullptr}), "[[],{},null]");
}

TEST_F(JsonForLinkTest, ImportOfANonContainerGivesNothing) {
    EXPECT_EQ(JsonForLink::ImportJson(LooseValue("text")), std::nullopt);
    EXPECT_EQ(JsonForLink::ImportJson(LooseValue()), std::nullopt);
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(JsonForLinkTest, ImportEscapesAndSurvivesBrokenUtf8) {
    EXPECT_EQ(JsonForLink::ImportJson(List{"a\"b\n", "元"}), "[\"a\\\"b\\n\",\"元\"]");
    auto text = JsonForLink::ImportJson(List{std::string("ok\xff")});
    ASSERT_TRUE(text.has_value());
    // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, which is EF BF BD in UTF-8,
    // and the rest of the string is kept.
    EXPECT_EQ(*text, "[\"ok\xEF\xBF\xBD\"]");
}

TEST_F(JsonForLinkTest, ExportTurnsEveryLeafIntoText) {
    // The numbers probe the edges: u is above the signed 64-bit range, s loses its last digits and
    // becomes "0.3", g gets an upper-case exponent with a sign, and w drops its fraction.
    auto table = JsonForLink::ExportJson(
        R"({"i": 42, "n": -7, "u": 18446744073709551615, "f": 0.1, "s": 0.30000000000000004,
            "g": 1e20, "w": 2.0, "t": true, "b": false, "z": null, "x": "plain"})");
    ASSERT_TRUE(table.has_value());
    const Table expected{{"i", "42"},    {"n", "-7"},   {"u", "18446744073709551615"},
                         {"f", "0.1"},   {"s", "0.3"},  {"g", "1E+20"},
                         {"w", "2"},     {"t", "True"}, {"b", "False"},
                         {"z", nullptr}, {"x", "plain"}};
    EXPECT_EQ(*table, expected);
}

TEST_F(JsonForLinkTest, NestedContainersConvertAtEveryDepth) {
    auto list = JsonForLink::ExportJsonToArrayList(R"([{"a": [["x", {"b": [1, [true]]}]]}, []])");
    ASSERT_TRUE(list.has_value());
    // LooseValue(...) around a list inside a list: clang reads List{List{...}} as a copy.
    const List expected{
        Table{{"a", List{LooseValue(List{"x", Table{{"b", List{"1", LooseValue(List{"True"})}}}})}}}, List{}};
    EXPECT_EQ(*list, expected);
}

// Valid JSON with the wrong root is silent in both forms, unlike malformed text, which the list
// form logs.
TEST_F(JsonForLinkTest, WrongRootGivesNothingWithoutALine) {
    EXPECT_EQ(JsonForLink::ExportJson("[1, 2]"), std::nullopt);
    EXPECT_EQ(JsonForLink::ExportJson("\"text\""), std::nullopt);
    EXPECT_EQ(JsonForLink::ExportJsonToArrayList(R"({"a": 1})"), std::nullopt);
    EXPECT_EQ(JsonForLink::ExportJsonToArrayList("12"), std::nullopt);
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(JsonForLinkTest, MalformedTextLogsOnlyForTheListForm) {
    for (const char* text : {"[1, 2", "", "{\"a\": }", "[1] trailing"}) {
        // Cleared for each text, so that the single line expected below belongs to this one.
        mLog.lines.clear();
        EXPECT_EQ(JsonForLink::ExportJson(text), std::nullopt) << text;
        EXPECT_TRUE(mLog.lines.empty()) << text;
        EXPECT_EQ(JsonForLink::ExportJsonToArrayList(text), std::nullopt) << text;
        ASSERT_EQ(mLog.lines.size(), 1u) << text;
        EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
        EXPECT_NE(mLog.lines[0].text.find("parse error"), std::string::npos) << mLog.lines[0].text;
    }
}

TEST_F(JsonForLinkTest, HostileNestingIsRefusedNotRecursed) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(JsonForLink::ExportJsonToArrayList(deep), std::nullopt);
    EXPECT_EQ(mLog.lines.size(), 1u);

    std::string nested = "[]";
    // nested starts with one level and gains MAX_DEPTH - 1 more, so it ends exactly at the limit;
    // with a limit of 3 it would be [[[]]]. One further pair of brackets is refused.
    for (int i = 1; i < JsonForLink::MAX_DEPTH; ++i)
        nested = "[" + nested + "]";
    EXPECT_TRUE(JsonForLink::ExportJsonToArrayList(nested).has_value());
    EXPECT_EQ(JsonForLink::ExportJsonToArrayList("[" + nested + "]"), std::nullopt);
}

TEST_F(JsonForLinkTest, TableSurvivesARoundTrip) {
    // All leaves are strings already, so the result can equal the input. A number 3 would come
    // back as "3".
    const Table table{{"name", "块"}, {"list", List{"1", Table{{"deep", "x"}}}}, {"empty", Table{}}};
    auto text = JsonForLink::ImportJson(table);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(JsonForLink::ExportJson(*text), table);
}

} // namespace
} // namespace km
