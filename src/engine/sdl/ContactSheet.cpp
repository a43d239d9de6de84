/*
 * Builds the sheet in one pass: each picture is read, scaled into its cell and freed before the
 * next, so only one is held beside the sheet. The sheet itself waits for the first picture, whose
 * shape sets the cell height. One unreadable file abandons the whole sheet.
 */
#include "engine/sdl/ContactSheet.h"

#include "engine/sdl/PngFile.h"

#include <SDL.h>

#include <algorithm>

namespace km {

SDL_Surface* contactSheet(const std::vector<std::filesystem::path>& pictures, const SheetLayout& layout,
                          std::string& error) {
    if (pictures.empty()) {
        error = "no pictures";
        return nullptr;
    }
    const int columns = std::max(1, std::min(layout.columns, int(pictures.size())));
    // Rounds up so a part-filled last row counts: 9 pictures in 4 columns give (9 + 3) / 4 = 3
    // rows.
    const int rows = (int(pictures.size()) + columns - 1) / columns;
    const int gap = std::max(0, layout.gap), cellW = std::max(1, layout.cellWidth);
    SDL_Surface* sheet = nullptr;
    int cellH = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::string why;
        SDL_Surface* picture = readPicture(pictures[i], why);
        if (!picture) {
            error = pictures[i].string() + ": " + why;
            if (sheet) SDL_FreeSurface(sheet);
            return nullptr;
        }
        if (!sheet) {
            // Adding 0.5 rounds to the nearest pixel: a 1080 x 1920 picture in a 270 wide cell
            // gives 480.
            cellH = std::max(1, int(double(cellW) * picture->h / std::max(1, picture->w) + 0.5));
            sheet = SDL_CreateRGBSurfaceWithFormat(0, gap + columns * (cellW + gap),
                                                   gap + rows * (cellH + gap), 24, SDL_PIXELFORMAT_RGB24);
            if (!sheet) {
                error = std::string("no surface for the sheet: ") + SDL_GetError();
                SDL_FreeSurface(picture);
                return nullptr;
            }
            SDL_FillRect(sheet, nullptr, SDL_MapRGB(sheet->format, 0x26, 0x22, 0x20));
        }
        // Each picture fits its cell whole, centred: one of another shape keeps its own.
        const double scale = std::min(double(cellW) / picture->w, double(cellH) / picture->h);
        const int w = std::max(1, int(picture->w * scale)), h = std::max(1, int(picture->h * scale));
        const int col = int(i) % columns, row = int(i) / columns;
        // Half the spare room goes before the picture: 540 x 540 in a 270 x 480 cell becomes 270 x
        // 270, placed 105 down.
        SDL_Rect to{gap + col * (cellW + gap) + (cellW - w) / 2, gap + row * (cellH + gap) + (cellH - h) / 2,
                    w, h};
        SDL_BlitScaled(picture, nullptr, sheet, &to);
        SDL_FreeSurface(picture);
    }
    return sheet;
}

} // namespace km
