#include "NameWords.h"
#include "ServerHarness.h"

#include "engine/render/FontAtlas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace km::server::test {
namespace {

const std::string WORDS = std::string(KORRIMO_ASSET_DIR) + "/Names/words";

std::vector<uint32_t> codepoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + size_t(k) < s.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        i += size_t(extra) + 1;
        out.push_back(cp);
    }
    return out;
}

// The names are drawn in the game font, which is cut to the characters of the sources and the
// assets: the word list must use only characters the game's other texts already bring, or a
// name would show boxes (and the page would ship a larger font if the cut took them in).
TEST(NameWordsTest, EveryWordIsInTheShippedFontWithoutGrowingIt) {
    NameWords words = NameWords::load(WORDS);
    EXPECT_GE(words.first().size(), 40u);
    EXPECT_GE(words.second().size(), 40u);
    // The cut reads files by these endings (tools/font/subset_font.py); the list must not be one.
    std::string ending = std::filesystem::path(WORDS).extension().string();
    for (const char* read : {".cpp", ".h", ".json", ".txt", ".tsv"})
        EXPECT_NE(ending, read) << "the font would be cut to the list itself, and this check prove nothing";
    km::FontAtlas font{64, 64};
    ASSERT_TRUE(font.loadGameFont()) << "build korrimo_assets: Fonts/Game.otf";
    std::set<std::string> seen;
    for (const auto* list : {&words.first(), &words.second()})
        for (const std::string& word : *list) {
            EXPECT_TRUE(seen.insert(word).second) << "twice: " << word;
            for (uint32_t cp : codepoints(word)) {
                EXPECT_GE(cp, 0x80u) << word << ": our own words, in Chinese";
                EXPECT_TRUE(font.hasGlyph(cp)) << word << " U+" << std::hex << cp;
            }
        }
}

TEST(NameWordsTest, AListThatDoesNotReadIsRefused) {
    TempDir dir;
    const char* bad[] = {
        "[first]\n开心\n",                  // no second list
        "开心\n[second]\n锤子\n",           // a word before any list
        "[first]\n开 心\n[second]\n锤子\n", // two words on a line
        "[first]\n[second]\n锤子\n",        // an empty list
    };
    for (const char* text : bad) {
        std::ofstream(dir.path() + "/w") << text;
        EXPECT_THROW(NameWords::load(dir.path() + "/w"), std::runtime_error) << text;
    }
    std::ofstream(dir.path() + "/w") << "# comment\r\n[first]\r\n开心\r\n[second]\r\n锤子\r\n";
    EXPECT_EQ(NameWords::load(dir.path() + "/w").choose("开心锤子"), "开心锤子") << "the only name there is";
    EXPECT_THROW(NameWords::load(dir.path() + "/none"), std::runtime_error);
}

} // namespace
} // namespace km::server::test
