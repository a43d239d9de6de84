// The shipped font is cut to what the game shows; these prove nothing it can show is missing.
#include "engine/render/FontAtlas.h"
#include "platform/resources.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace km::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string. For the JSON assets that still fails the
// test, because parsing empty input throws.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Decodes UTF-8 by hand: the lead byte tells how many bytes follow, and each of those adds six
// bits. For E4 B8 AD, extra is 2, E4 & 0x0F leaves 4, and the two steps give 0x138 and then
// 0x4E2D. The input is taken to be well formed.
void addCodepoints(const std::string& s, std::set<uint32_t>& out) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + size_t(k) < s.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        i += size_t(extra) + 1;
        // Control characters such as a newline need no glyph, so they stay out of the set.
        if (cp >= 0x20 && cp != 0x7F) out.insert(cp);
    }
}

// Every "text" of a Text component in a UI node tree.
void collectTexts(const nlohmann::json& node, std::set<uint32_t>& out) {
    if (node.is_object()) {
        if (auto t = node.find("type"); t != node.end() && *t == "Text")
            if (auto s = node.find("text"); s != node.end() && s->is_string())
                addCodepoints(s->get<std::string>(), out);
        // The search goes on below a Text node too, and under any key, so nested nodes are reached
        // however the tree names its children.
        for (const auto& [key, value] : node.items())
            collectTexts(value, out);
    } else if (node.is_array()) {
        for (const auto& v : node)
            collectTexts(v, out);
    }
}

// Empty when nothing is missing, so comparing the result with "" makes a failure print the absent
// characters.
std::string missingFrom(const FontAtlas& font, const std::set<uint32_t>& codepoints) {
    std::string missing;
    for (uint32_t cp : codepoints)
        if (!font.hasGlyph(cp)) missing += " U+" + std::to_string(cp);
    return missing;
}

class GameFontTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to query a
    // font that did not load.
    void SetUp() override { ASSERT_TRUE(font.loadGameFont()) << "build korrimo_assets: Fonts/Game.otf"; }
    FontAtlas font{64, 64};
    const fs::path assets = KORRIMO_ASSET_DIR;
};

TEST_F(GameFontTest, EveryTextOfTheUiAssetsHasItsGlyphs) {
    std::set<uint32_t> used;
    int trees = 0;
    for (const char* folder : {"Scenes", "Panel", "Prefabs"})
        for (const auto& entry : fs::directory_iterator(assets / folder)) {
            if (entry.path().extension() != ".json") continue;
            collectTexts(nlohmann::json::parse(readAll(entry.path())), used);
            ++trees;
        }
    // An empty scan would leave nothing to miss and pass, so the test first proves that it read a
    // fair number of trees and characters.
    ASSERT_GT(trees, 5);
    ASSERT_GT(used.size(), 50u);
    EXPECT_EQ(missingFrom(font, used), "");
}

TEST_F(GameFontTest, EveryTextInTheCodeAndAllPrintableAsciiHaveTheirGlyphs) {
    // String literals of the sources: toasts, captions, amounts with their unit.
    std::set<uint32_t> used;
    for (uint32_t c = 0x20; c < 0x7F; ++c)
        used.insert(c);
    // The raw string needs its own delimiter because the pattern itself contains )" . A backslash
    // takes the next character with it, so an escaped quote does not end the literal; group 1 is
    // the text between the quotes.
    const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    int withChinese = 0;
    for (const auto& entry : fs::recursive_directory_iterator(assets.parent_path() / "src")) {
        auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::string code = readAll(entry.path());
        for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
            std::string s = (*it)[1].str();
            bool wide = false;
            for (char c : s)
                wide |= static_cast<unsigned char>(c) >= 0x80;
            // Pure ASCII literals add nothing to the range inserted above. In the others, an
            // escape such as \n is read as a backslash and a letter, which that range also covers.
            if (!wide) continue;
            addCodepoints(s, used);
            ++withChinese;
        }
    }
    ASSERT_GT(withChinese, 10) << "the scan found the code's texts";
    EXPECT_EQ(missingFrom(font, used), "");
}

TEST_F(GameFontTest, TheCutFontStaysSmall) {
    // The browser build ships it: it must stay a small part of its download.
    auto file = Resources::resolveFile("Fonts/Game", {".otf"});
    ASSERT_TRUE(file);
    EXPECT_LT(fs::file_size(*file), 120u * 1024);
    EXPECT_FALSE(font.hasGlyph(0x9F98)) << "a character no text uses was cut away";
}

} // namespace
} // namespace km::test
