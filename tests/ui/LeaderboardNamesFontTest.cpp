// The names the leaderboard panel shows come from the server's word list, never from a player:
// the game font is cut to what the game ships, so each of those words must already be in it.
#include "engine/render/FontAtlas.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace km::test {
namespace {

namespace fs = std::filesystem;

// The code points of UTF-8 text; false on bytes that are not UTF-8.
bool codepoints(const std::string& s, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        if (extra < 0 || i + size_t(extra) + 1 > s.size()) return false;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char n = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((n & 0xC0) != 0x80) return false;
            cp = cp << 6 | (n & 0x3F);
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return true;
}

TEST(LeaderboardNamesFontTest, EveryWordOfTheServersNameListHasItsGlyphs) {
    const fs::path list = fs::path(KORRIMO_ASSET_DIR) / "Names" / "words";
    if (!fs::exists(list)) GTEST_SKIP() << list << " is not in this checkout";
    FontAtlas font{64, 64};
    ASSERT_TRUE(font.loadGameFont()) << "build korrimo_assets: Fonts/Game.otf";
    std::ifstream in(list);
    int words = 0;
    std::string missing;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        std::vector<uint32_t> cps;
        ASSERT_TRUE(codepoints(line, cps)) << "not UTF-8: " << line;
        for (uint32_t cp : cps)
            if (!font.hasGlyph(cp)) missing += " " + line + ":U+" + std::to_string(cp);
        ++words;
    }
    EXPECT_GT(words, 10) << "the list was read";
    EXPECT_EQ(missing, "");
}

} // namespace
} // namespace km::test
