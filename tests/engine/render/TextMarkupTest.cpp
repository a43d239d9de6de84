/*
 * Checks how parseColorMarkup cuts a string with colour tags into runs of text and colour. The
 * tests compare run counts, texts and colours for plain, nested, malformed and unclosed markup,
 * with BASE as the colour outside tags.
 */
#include "engine/render/TextMarkup.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

const Color RED{1, 0, 0, 1};
const Color GREEN{0, 1, 0, 1};
const Color BASE{0.5f, 0.5f, 0.5f, 1};

TEST(TextMarkupTest, PlainTextIsOneRunInTheBaseColour) {
    auto runs = parseColorMarkup("得分 120", BASE);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "得分 120");
    EXPECT_EQ(runs[0].color, BASE);
}

TEST(TextMarkupTest, TagsSplitRunsAndNest) {
    auto runs = parseColorMarkup("a<color=#ff0000>b<color=#00ff00>c</color>d</color>e", BASE);
    ASSERT_EQ(runs.size(), 5u);
    const char* texts[] = {"a", "b", "c", "d", "e"};
    const Color colors[] = {BASE, RED, GREEN, RED, BASE};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(runs[i].text, texts[i]);
        EXPECT_EQ(runs[i].color, colors[i]);
    }
}

TEST(TextMarkupTest, TagAlphaFadesWithTheText) {
    auto runs = parseColorMarkup("<color=#ff000080>x</color>", BASE.withAlpha(0.5f));
    ASSERT_EQ(runs.size(), 1u);
    // The tag's alpha is multiplied by the base colour's, not put in its place: 0x80 is 128, so
    // 128/255 times 0.5 gives about 0.251. Nested tags in the test above keep alpha 1 because BASE
    // has alpha 1.
    EXPECT_NEAR(runs[0].color.a, 0.5f * 128 / 255, 1e-4);
}

TEST(TextMarkupTest, UnknownOrBrokenTagsStayAsWritten) {
    const std::string text = "<color=red>x</color> <b>y <color=#ff0000";
    auto runs = parseColorMarkup(text, BASE);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, text);
}

TEST(TextMarkupTest, UnclosedTagColoursToTheEnd) {
    auto runs = parseColorMarkup("a<color=#00ff00>bc", BASE);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].text, "bc");
    EXPECT_EQ(runs[1].color, GREEN);
}

} // namespace
} // namespace km::test
