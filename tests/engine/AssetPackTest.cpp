/*
 * Checks that assets can be read out of one packed byte string mounted in Resources. packOf builds
 * the string, the fixture points the resource roots at the absolute folder its paths begin with,
 * and the tests read back through the ordinary Resources calls. Roots and mounted pack are global,
 * so the fixture puts both back afterwards.
 */
#include "engine/WavHeader.h"
#include "platform/resources.h"

#include "../audio/WavFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace km::test {
namespace {

// Low byte first, whatever the host's byte order: 500 (0x1f4) becomes f4 01 00 00.
std::string le32(std::uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

// Four characters of magic, then for each file the path length, path, data length and data. There
// is no file count or end mark, so a reader has to stop exactly at the last byte.
std::string packOf(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out = "KPK1";
    for (const auto& [path, bytes] : files)
        out += le32(std::uint32_t(path.size())) + path + le32(std::uint32_t(bytes.size())) + bytes;
    return out;
}

// The page's roots, over a pack standing in for its download.
class AssetPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRoots = Resources::roots();
        Resources::setRoots({"/packed/assets"});
    }
    void TearDown() override {
        Resources::unmountPack();
        Resources::setRoots(savedRoots);
    }
    std::vector<std::string> savedRoots;
};

TEST_F(AssetPackTest, AssetsAreReadByTheirUsualPaths) {
    // Binary bytes (a NUL, a short file under the string's inline size) must come through whole.
    const std::string font{"OTTO\0\x01", 6};
    ASSERT_TRUE(Resources::mountPack(packOf({
        {"/packed/assets/Fonts/Game.otf", font},
        {"/packed/assets/Audios/b.wav", wavBytes(500)},
        {"/packed/assets/Audios/a.wav", wavBytes(1500)},
        {"/packed/assets/Audios/Sub/c.wav", wavBytes(10)},
        {"/packed/assets/Templates/block.json", "[1]"},
        {"/packed/config/settings.json", "{}"},
    })));
    // The pack has no .ttf of that name, so the search must go on to the second extension.
    EXPECT_EQ(Resources::resolveFile("Fonts/Game", {".ttf", ".otf"}), "/packed/assets/Fonts/Game.otf");
    EXPECT_EQ(Resources::readWholeFile("/packed/assets/Fonts/Game.otf"), font);
    EXPECT_EQ(Resources::loadText("Templates/block"), "[1]");
    // The settings are named from the asset folder.
    EXPECT_EQ(Resources::readWholeFile("/packed/assets/../config/settings.json"), "{}");
    EXPECT_FALSE(Resources::readWholeFile("/packed/assets/Fonts/Missing.otf"));
    // The file is in the pack and was just read by its full path, but a name that climbs out of
    // the root does not resolve.
    EXPECT_FALSE(Resources::resolveFile("../config/settings", {".json"}));
    // Only the folder's own files, sorted by name.
    EXPECT_EQ(Resources::listFolder("Audios"),
              (std::vector<std::string>{"/packed/assets/Audios/a.wav", "/packed/assets/Audios/b.wav"}));
    auto header = WavHeader::readFile("/packed/assets/Audios/a.wav");
    ASSERT_TRUE(header);
    EXPECT_DOUBLE_EQ(header->seconds(), 1.5);
}

TEST_F(AssetPackTest, ADamagedPackIsRefusedAndTheMountedOneStays) {
    const std::string good = packOf({{"/packed/assets/x.txt", "kept"}});
    ASSERT_TRUE(Resources::mountPack(good));
    const std::string whole = packOf({{"/packed/assets/y.txt", "12345"}});
    // The cut at 6 leaves two of the four bytes of the first path length. The oversized length
    // claims 4294967295 bytes where two follow, so a bounds check must not wrap around.
    const std::vector<std::pair<const char*, std::string>> damaged{
        {"other magic", "KPK2" + whole.substr(4)},
        {"empty", ""},
        {"cut in a length", whole.substr(0, 6)},
        {"cut in the bytes", whole.substr(0, whole.size() - 1)},
        {"length past the end", "KPK1" + le32(0xffffffffu) + "/a"},
        {"relative path", packOf({{"assets/y.txt", "1"}})},
        {"empty path", packOf({{"", "1"}})},
    };
    for (const auto& [what, bytes] : damaged) {
        EXPECT_FALSE(Resources::mountPack(bytes)) << what;
        // Asked after each refusal, to show that a pack failing partway has not replaced or
        // emptied the mounted one.
        EXPECT_EQ(Resources::loadText("x"), "kept") << what;
    }
}

} // namespace
} // namespace km::test
