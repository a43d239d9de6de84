#pragma once
// PNG files of SDL surfaces, written and read with stb_image_write and stb_image: the
// pictures need no image library loaded into the game.
#include <filesystem>
#include <string>

struct SDL_Surface;

namespace km {

// Writes `surface` (any pixel format SDL converts) as an 8-bit RGB PNG. Throws
// std::runtime_error naming the file when it cannot.
void writePng(SDL_Surface* surface, const std::filesystem::path& file);

// Reads a PNG (or any picture stb_image reads) as a new RGB24 surface; null with `error` set
// when it cannot. The caller frees the surface.
SDL_Surface* readPicture(const std::filesystem::path& file, std::string& error);

} // namespace km
