/*
 * Checks contactSheet by writing small solid-colour PNGs, having them laid out on one sheet and
 * reading single pixels back. The fixture is built anew for each test, so every test has its own
 * temporary directory, removed with its pictures afterwards. One test pins down sheet size, cell
 * order and scaling; the other expects a null sheet and an error text.
 */
#include "engine/sdl/ContactSheet.h"

#include "engine/sdl/PngFile.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace km::test {
namespace {

class ContactSheetTest : public ::testing::Test {
protected:
    ContactSheetTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-sheet-XXXXXX").string();
        // mkdtemp writes the real name over the XXXXXX in place, so it needs a writable string.
        dir = mkdtemp(tmpl.data());
    }
    ~ContactSheetTest() override { std::filesystem::remove_all(dir); }
    std::filesystem::path picture(const std::string& name, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, r, g, b));
        std::filesystem::path file = dir / (name + ".png");
        writePng(s, file);
        SDL_FreeSurface(s);
        return file;
    }
    static uint32_t at(SDL_Surface* s, int x, int y) {
        // Rows are stepped by pitch, which may exceed w * 3; the sheet must hold three bytes a
        // pixel in red, green, blue order.
        const auto* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    std::filesystem::path dir;
};

TEST_F(ContactSheetTest, PicturesShrinkIntoCellsInRowsInTheirOrder) {
    const std::vector<std::filesystem::path> pictures = {picture("a", 100, 200, 255, 0, 0),
                                                         picture("b", 100, 200, 0, 0, 255),
                                                         picture("c", 200, 100, 0, 255, 0)};
    std::string error;
    SDL_Surface* sheet = contactSheet(pictures, {2, 50, 4}, error);
    ASSERT_TRUE(sheet) << error;
    // Two cells a row, 50 x 100 each (the first picture's shape), 4 pixels around each.
    EXPECT_EQ(sheet->w, 4 + 2 * 54);
    EXPECT_EQ(sheet->h, 4 + 2 * 104);
    EXPECT_EQ(at(sheet, 4 + 25, 4 + 50), 0xFF0000u);
    // The second cell starts at 4 + 50 + 4 = 58.
    EXPECT_EQ(at(sheet, 58 + 25, 4 + 50), 0x0000FFu);
    // The wide one keeps its shape: 50 x 25, centred in its cell.
    EXPECT_EQ(at(sheet, 4 + 25, 108 + 50), 0x00FF00u);
    // 25 rows centred in 100 start about 37 down, so row 20 of the cell lies above the picture.
    EXPECT_NE(at(sheet, 4 + 25, 108 + 20), 0x00FF00u);
    EXPECT_NE(at(sheet, 2, 2), 0xFF0000u) << "the ground between cells";
    EXPECT_NE(at(sheet, 58 + 25, 108 + 50), 0x00FF00u) << "no fourth picture";
    SDL_FreeSurface(sheet);
}

TEST_F(ContactSheetTest, AFileThatDoesNotReadIsNamed) {
    const std::vector<std::filesystem::path> pictures = {picture("a", 10, 20, 1, 2, 3), dir / "missing.png"};
    std::string error;
    EXPECT_EQ(contactSheet(pictures, {}, error), nullptr);
    EXPECT_NE(error.find("missing.png"), std::string::npos) << error;
    EXPECT_EQ(contactSheet({}, {}, error), nullptr);
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace km::test
