/*
 * Moves pictures between SDL surfaces and files with 24-bit RGB as the common form in both
 * directions, so alpha is not kept; writing reports failure by throwing, reading by a null result
 * and a message.
 */
#include "engine/sdl/PngFile.h"

#include <SDL.h>

#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace km {

void writePng(SDL_Surface* surface, const std::filesystem::path& file) {
    if (!surface) throw std::runtime_error("cannot write " + file.string() + ": no picture");
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB24, 0);
    if (!rgb) throw std::runtime_error("cannot write " + file.string() + ": " + SDL_GetError());
    // The pitch goes along as the row stride because SDL may pad rows beyond w * 3 bytes.
    int ok = stbi_write_png(file.string().c_str(), rgb->w, rgb->h, 3, rgb->pixels, rgb->pitch);
    // Freed before the result is tested, so the throw below does not leak the copy.
    SDL_FreeSurface(rgb);
    if (!ok) throw std::runtime_error("cannot write " + file.string());
}

SDL_Surface* readPicture(const std::filesystem::path& file, std::string& error) {
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load(file.string().c_str(), &w, &h, &channels, 3);
    if (!data) {
        error = stbi_failure_reason() ? stbi_failure_reason() : "unreadable";
        return nullptr;
    }
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
    // Copied row by row: stb_image packs its rows tightly, while the surface's pitch may be
    // larger.
    if (s)
        for (int y = 0; y < h; ++y)
            SDL_memcpy(static_cast<unsigned char*>(s->pixels) + y * s->pitch,
                       data + size_t(y) * size_t(w) * 3, size_t(w) * 3);
    else
        error = SDL_GetError();
    stbi_image_free(data);
    return s;
}

} // namespace km
