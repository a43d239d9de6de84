#pragma once
// One picture of many: PNGs shrunk to a common cell and laid out in rows, in the order given,
// on a dark ground, so a run's pictures can be looked at in one go.
#include <filesystem>
#include <string>
#include <vector>

struct SDL_Surface;

namespace km {

struct SheetLayout {
    int columns = 4;     // cells in a row
    int cellWidth = 270; // pixels; a cell's height keeps the first picture's proportions
    int gap = 8;         // pixels between cells and around them
};

// A new RGB24 surface; null with `error` naming the file that could not be read (or saying
// there were none). The caller frees the surface.
SDL_Surface* contactSheet(const std::vector<std::filesystem::path>& pictures, const SheetLayout& layout,
                          std::string& error);

} // namespace km
