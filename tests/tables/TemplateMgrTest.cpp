/*
 * Checks how a tab-separated table becomes typed rows and how those rows are looked up. Most tests
 * put a small table into memory under one path, have a manager load it into SampleTemplate rows,
 * then compare the rows and the recorded log lines. A manager reads a table on first use and
 * remembers the outcome, even a failure, so a test that needs a second table text takes a new
 * manager or calls clear(). The sink and the memory asset outlive a single fixture, so both are
 * reset after each test.
 */
#include "tables/TemplateMgr.h"

#include "platform/log.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km {
namespace {

// Row type with string, int and long long columns; Id comes from TemplateBase. Name, Count and
// Last start with values no ordinary cell would give, so a test can tell an unwritten field from a
// written one.
class SampleTemplate : public TemplateBase {
public:
    static constexpr std::string_view CLASS_NAME = "km::test::SampleTemplate";
    // Only the fields listed here can be filled from a column or found by property value. Computed
    // is left out on purpose of the tests that expect it to stay 7 and to be unfindable.
    static std::span<const TemplateProperty<SampleTemplate>> properties() {
        using P = TemplateProperty<SampleTemplate>;
        static constexpr P LIST[] = {
            P::of<&SampleTemplate::Name>("Name"),
            P::of<&SampleTemplate::Count>("Count"),
            P::of<&SampleTemplate::Big>("Big"),
            P::of<&SampleTemplate::Last>("Last"),
        };
        return LIST;
    }
    std::string Name = "unset";
    int Count = -1;
    long long Big = 0;
    int Last = -1;
    int Computed = 7; // a plain member, never a column
};

// Must agree with what the manager derives from CLASS_NAME: the qualifier and "Template" go, the
// rest is lower-cased, and "sample" is looked up under Templates/.
constexpr const char* PATH = "Templates/sample";

class TemplateMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPreviousSink = Log::sink();
        Log::setSink(&mLog);
    }
    void TearDown() override {
        Log::setSink(mPreviousSink);
        // Without this a table would leak into the next test, and
        // MissingTableLogsOnceAndIsNeverRetried relies on finding none.
        Resources::removeMemoryAsset(PATH);
    }
    // Takes effect only on the first load through mMgr. Once the table is cached, a new text under
    // PATH is ignored until mMgr.clear().
    std::vector<std::shared_ptr<const SampleTemplate>> load(const std::string& text) {
        Resources::putMemoryAsset(PATH, text);
        return mMgr.GetTemplateList<SampleTemplate>();
    }
    std::vector<std::string> lines(LogLevel level) const {
        std::vector<std::string> out;
        for (const auto& line : mLog.lines) {
            if (line.level == level) out.push_back(line.text);
        }
        return out;
    }

    TemplateMgr mMgr;
    RecordingLogSink mLog;
    LogSink* mPreviousSink = nullptr;
};

// The cases fix the rule: keep what follows the last qualifier separator, lower-case it and remove
// "template" wherever it occurs, not just at the end. "temtemplateplate" loses its middle and the
// outer halves join into a new "template", which stays.
TEST(TemplateMgrFileName, DerivedFromTheClassName) {
    const std::pair<const char*, const char*> cases[] = {
        {"BlockTemplate", "block"},
        {"ProbabilityTemplate", "probability"},
        {"km::BlockTemplate", "block"},
        {"Game.Data.ItemTemplate", "item"},
        {"TemplateShopTemplate", "shop"},
        {"temtemplateplate", "template"}, // one replace pass, not repeated
        {"Plain", "plain"},
    };
    for (const auto& [type, file] : cases)
        EXPECT_EQ(TemplateMgr::fileNameFor(type), file) << type;
}

TEST_F(TemplateMgrTest, IdHeaderInAnyLetterCase) {
    for (const char* header : {"ID", "Id", "id", "iD"}) {
        // A new manager per header, since one manager would keep serving the rows of the first
        // spelling.
        TemplateMgr mgr;
        Resources::putMemoryAsset(PATH, std::string(header) + "\tName\nuint\tstring\n5\tfive\n");
        auto rows = mgr.GetTemplateList<SampleTemplate>();
        ASSERT_EQ(rows.size(), 1u) << header;
        EXPECT_EQ(rows[0]->Id(), 5u) << header;
        EXPECT_EQ(rows[0]->Name, "five") << header;
    }
}

// A line that is empty or starts with a tab is dropped before lines are given their roles. Of
// those left, the first is the header, the second is skipped as the type line and the rest are
// rows, so "types" is still the skipped line although it is the sixth in the text.
TEST_F(TemplateMgrTest, DroppedLinesDoNotCountAsHeaderLines) {
    auto rows = load("\n"
                     "\tnot a header\n"
                     "Id\tName\n"
                     "\n"
                     "\tstill not the second line\n"
                     "types\tskipped\n"
                     "1\tone\n"
                     "\t9\thidden row\n"
                     "2\ttwo\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->Name, "one");
    EXPECT_EQ(rows[1]->Name, "two");
    EXPECT_TRUE(mLog.lines.empty());
}

// A comma splits a line wherever it stands, so "1 left,2 right" gives rows 1 and 2. The piece
// after "x," begins with a tab and is dropped like any such line, which leaves three rows.
TEST_F(TemplateMgrTest, CommaEndsALine) {
    auto rows = load("Id\tName\nskip\tme\n1\tleft,2\tright\n3\tx,\tdropped\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->Name, "left");
    EXPECT_EQ(rows[1]->Id(), 2u);
    EXPECT_EQ(rows[1]->Name, "right");
    EXPECT_EQ(rows[2]->Name, "x");
}

// Editors differ in whether they end a file with a newline; the last row counts either way.
TEST_F(TemplateMgrTest, LastRowCountsWithOrWithoutAFinalNewline) {
    struct Case {
        const char* text;
        size_t rows;
        const char* lastName;
        int lastCount;
    } cases[] = {
        {"Id\tName\tCount\nt\tt\tt\n1\tone\t5\n2\ttwo\t6\n", 2, "two", 6},
        {"Id\tName\tCount\nt\tt\tt\n1\tone\t5\n2\ttwo\t6", 2, "two", 6},
        {"Id\tName\tCount\nt\tt\tt\n1\tone\t5\n2\ttwo\t66", 2, "two", 66},
        {"Id\tName\tCount\nt\tt\tt\n7\tonly\t9", 1, "only", 9},
        {"Id\tName\tCount\nt\tt\tt\n1\tone\t5\n2\ttwo", 2, "two", -1},
        // With CRLF the header's last cell is "Count\r" and matches nothing (see below).
        {"Id\tName\tCount\r\nt\tt\tt\r\n1\tone\t5\r\n2\ttwo\t6", 2, "two", -1},
        {"Id\tName\tCount\nt\tt\tt\n1\tone\t5\n2\ttwo\t6\n\n", 2, "two", 6},
    };
    // A lastCount of -1 means the Count cell was absent or its header did not match, so the
    // default survived. Neither is an error, as the check after the loop confirms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TemplateMgr mgr;
        Resources::putMemoryAsset(PATH, c.text);
        auto rows = mgr.GetTemplateList<SampleTemplate>();
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rows.back()->Name, c.lastName);
        EXPECT_EQ(rows.back()->Count, c.lastCount);
    }
    EXPECT_TRUE(lines(LogLevel::Error).empty());
}

// Lines are split at \n only, so the \r stays on the last cell. On the header line that spoils the
// column name, and the column is then ignored without a log line.
TEST_F(TemplateMgrTest, CrLfLeavesTheLastColumnUnmatched) {
    auto rows = load("Id\tName\tLast\r\nuint\tstring\tint\r\n1\tone\t5\r\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->Id(), 1u);
    EXPECT_EQ(rows[0]->Name, "one");
    EXPECT_EQ(rows[0]->Last, -1); // header cell is "Last\r"
    EXPECT_TRUE(mLog.lines.empty());
}

// The row is one cell shorter than the header, so its closing "5\r" falls under Count, whose
// header cell is clean. Reading the number has to tolerate the \r; only the last header name,
// "Last\r", goes unmatched.
TEST_F(TemplateMgrTest, CrInALastIntCellIsTrimmed) {
    auto rows = load("Id\tName\tCount\tLast\r\nuint\tstring\tint\tint\r\n1\tone\t5\r\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->Count, 5);
}

// A cell that is not there is skipped silently, unlike the empty but present int cell in the next
// test.
TEST_F(TemplateMgrTest, ShortRowKeepsDefaultsOfMissingColumns) {
    auto rows = load("Id\tName\tCount\tBig\nt\tt\tt\tt\n1\tone\n2\ttwo\t3\t4\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->Name, "one");
    EXPECT_EQ(rows[0]->Count, -1);
    EXPECT_EQ(rows[0]->Big, 0);
    EXPECT_EQ(rows[1]->Count, 3);
    EXPECT_EQ(rows[1]->Big, 4);
    EXPECT_TRUE(mLog.lines.empty());
}

// The row "1", "", "" has all three cells. An empty string is a valid Name, but it is no number,
// so Count reports an error while the row itself is kept.
TEST_F(TemplateMgrTest, EmptyIntCellLogsOnceButEmptyStringCellDoesNot) {
    auto rows = load("Id\tName\tCount\nt\tt\tt\n1\t\t\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->Name, "");
    EXPECT_EQ(rows[0]->Count, -1); // failed cells leave the default
    ASSERT_EQ(mLog.lines.size(), 1u);
    // A bad cell is an error that names the table, its line and its column.
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Error);
    EXPECT_EQ(mLog.lines[0].text,
              "Templates/sample line 3 column 3 (Count): The input string '' was not in a correct format.");
}

TEST_F(TemplateMgrTest, BadCellsNameTheirFileLineAndColumn) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"Id\tName\tCount\nt\tt\tt\n1\ta\tx\n", "Templates/sample line 3 column 3 (Count): "},
        // dropped lines and the skipped second line still count as lines of the file
        {"\nId\tName\tCount\n\tnote\nt\tt\tt\n\n1\ta\t9\n2\tb\t1e3\n",
         "Templates/sample line 7 column 3 (Count): "},
        // a comma starts a table line, not a line of the file
        {"Id\tCount\nt\tt\n1\t4,2\tfour\n", "Templates/sample line 3 column 2 (Count): "},
        {"Id\tCount\r\nt\tt\r\n-1\t5\r\n", "Templates/sample line 3 column 1 (Id): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The sink is shared by all cases, so the lines of the previous one must go before
        // counting.
        mLog.lines.clear();
        TemplateMgr mgr;
        Resources::putMemoryAsset(PATH, c.text);
        mgr.GetTemplateList<SampleTemplate>();
        ASSERT_EQ(lines(LogLevel::Error).size(), 1u);
        // rfind with start 0 can match only at the beginning, so this tests for a prefix.
        EXPECT_EQ(lines(LogLevel::Error)[0].rfind(c.line, 0), 0u) << lines(LogLevel::Error)[0];
    }
}

TEST_F(TemplateMgrTest, RowsKnowTheirLineAndTheTableItsHeader) {
    load("\nId\tName\nt\tt\n4\tfour,8\teight\n\n9\tnine\n");
    const auto* map = mMgr.GetTemplates<SampleTemplate>();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->path(), PATH);
    EXPECT_EQ(map->header(), (std::vector<std::string>{"Id", "Name"}));
    EXPECT_EQ(map->lineOf(4), 4u);
    EXPECT_EQ(map->lineOf(8), 4u);
    EXPECT_EQ(map->lineOf(9), 6u);
    EXPECT_EQ(map->lineOf(5), 0u);
}

// NAME and name both fit the property Name, and the left one supplies the value. Unknown has no
// property and Computed is not listed, so both columns are passed over without a log line.
TEST_F(TemplateMgrTest, ColumnsMatchPropertiesIgnoringCaseAndLeftmostWins) {
    auto rows = load("id\tNAME\tname\tcount\tUnknown\tComputed\nt\tt\tt\tt\tt\tt\n1\tleft\tright\t9\t?\t1\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->Name, "left");
    EXPECT_EQ(rows[0]->Count, 9);
    EXPECT_EQ(rows[0]->Computed, 7);
    EXPECT_TRUE(mLog.lines.empty());
}

// Rows come in the order of the text, not sorted by id. The list and the map hand out the same row
// objects, not copies.
TEST_F(TemplateMgrTest, ListKeepsFileOrderAndSharesRows) {
    auto rows = load("Id\tName\nt\tt\n30\tc\n10\ta\n20\tb\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->Id(), 30u);
    EXPECT_EQ(rows[1]->Id(), 10u);
    EXPECT_EQ(rows[2]->Id(), 20u);
    auto again = mMgr.GetTemplateList<SampleTemplate>();
    EXPECT_EQ(again[0].get(), rows[0].get());
    const auto* map = mMgr.GetTemplates<SampleTemplate>();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->find(10).get(), rows[1].get());
}

// Without an Id column each row keeps id 0. One row is fine, but a second collides with it and
// fails the whole load.
TEST_F(TemplateMgrTest, TableWithoutIdColumnKeysRowsZero) {
    auto single = load("Name\nt\nonly\n");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0]->Id(), 0u);

    TemplateMgr other;
    Resources::putMemoryAsset(PATH, "Name\nt\nfirst\nsecond\n");
    EXPECT_EQ(other.GetTemplates<SampleTemplate>(), nullptr); // both rows want key 0
}

// One repeated id discards the whole table, so the unique row 2 is gone as well. Callers see this
// differently: the list is empty, the map and the property lookup give null, and GetTemplateById
// throws.
TEST_F(TemplateMgrTest, DuplicateIdYieldsNoRowsAndOneErrorLine) {
    auto rows = load("Id\tName\nt\tt\n1\ta\n2\tb\n1\tc\n");
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(mMgr.GetTemplates<SampleTemplate>(), nullptr);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Id", 2u), nullptr);
    EXPECT_THROW(mMgr.GetTemplateById<SampleTemplate>(2), std::out_of_range);
    EXPECT_EQ(lines(LogLevel::Error),
              std::vector<std::string>{
                  "Templates/sample line 5 column 1: An item with the same key has already been "
                  "added. Key: 1 (first on line 3); the table has no rows"});
}

// The failure itself is cached: a table that turns up later is not picked up, and further calls
// add no log line.
TEST_F(TemplateMgrTest, MissingTableLogsOnceAndIsNeverRetried) {
    EXPECT_EQ(mMgr.GetTemplates<SampleTemplate>(), nullptr);
    EXPECT_EQ(lines(LogLevel::Error), std::vector<std::string>{"查无此表：  Templates/sample"});

    Resources::putMemoryAsset(PATH, "Id\tName\nt\tt\n1\tlate\n");
    EXPECT_TRUE(mMgr.GetTemplateList<SampleTemplate>().empty());
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Id", 1u), nullptr);
    EXPECT_EQ(mLog.lines.size(), 1u);
}

TEST_F(TemplateMgrTest, LoadedTableIsNotReadAgain) {
    auto first = load("Id\tName\nt\tt\n1\told\n");
    Resources::putMemoryAsset(PATH, "Id\tName\nt\tt\n1\tnew\n2\tmore\n");
    auto second = mMgr.GetTemplateList<SampleTemplate>();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->Name, "old");

    // Only clear() makes the manager read the text again. Rows are shared pointers, so the old one
    // lives on in first with its old content.
    mMgr.clear();
    EXPECT_EQ(mMgr.GetTemplateList<SampleTemplate>().size(), 2u);
    EXPECT_EQ(first[0]->Name, "old"); // rows handed out before clear() stay valid
}

// Each of these lines is empty or starts with a tab, so nothing is left to serve as the header.
TEST_F(TemplateMgrTest, TableWithoutHeaderIsAFailedLoad) {
    auto rows = load("\tonly\n\n\t\n");
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(mMgr.GetTemplates<SampleTemplate>(), nullptr);
    EXPECT_EQ(lines(LogLevel::Error).size(), 1u);
}

// Differs from a failed load: the map exists and is empty, where a failed load gives null.
TEST_F(TemplateMgrTest, HeaderAloneGivesAnEmptyTable) {
    auto rows = load("Id\tName\n");
    EXPECT_TRUE(rows.empty());
    const auto* map = mMgr.GetTemplates<SampleTemplate>();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->empty());
}

TEST_F(TemplateMgrTest, GetTemplateById) {
    load("Id\tName\nt\tt\n4\tfour\n8\teight\n");
    EXPECT_EQ(mMgr.GetTemplateById<SampleTemplate>(8)->Name, "eight");
    try {
        mMgr.GetTemplateById<SampleTemplate>(5);
        FAIL() << "no row 5";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Templates/sample has no row with Id 5");
    }
}

// Lookup is stricter than loading. The property name must match in letter case, and the argument
// must have the property's exact type: 64LL does not find the int Count, nor the int 16 the long
// long Big, nor the int 3 the unsigned Id. A string property is not found even by an equal string.
TEST_F(TemplateMgrTest, GetTemplateByPropValueMatchesNameCaseTypeAndValue) {
    load("Id\tName\tCount\tBig\nt\tt\tt\tt\n1\ta\t64\t64\n2\tb\t16\t16\n3\tc\t64\t1\n");
    auto row = mMgr.GetTemplateByPropValue<SampleTemplate>("Count", 64);
    ASSERT_NE(row, nullptr);
    // Rows 1 and 3 both have Count 64.
    EXPECT_EQ(row->Id(), 1u); // first in file order

    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("count", 64), nullptr);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Count", 64LL), nullptr);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Count", 65), nullptr);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Big", 16), nullptr);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Big", 16LL)->Id(), 2u);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Id", 3u)->Name, "c");
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Id", 3), nullptr);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Name", std::string("a")), nullptr);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<SampleTemplate>("Computed", 7), nullptr);
}

} // namespace
} // namespace km
