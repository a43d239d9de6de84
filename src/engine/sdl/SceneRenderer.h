#pragma once
// Draws the scene graph onto an SDL_Renderer: groups by draw order, then tree order. World
// coordinates are screen pixels (origin bottom-left), stretched to the renderer's output.
// Cannot: draw sprites (an image is its colour in its shape), particles or trails;
// anti-alias edges; place text other than vertically centred; fill other than left to right
// (circles: clockwise from the top).
#include "engine/Math.h"
#include "engine/sdl/SystemFont.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Vertex;
struct _TTF_Font;

namespace km {

class Engine;
class GameObject;
class Image;
class Text;

// A text whose laid-out lines do not fit its rect; sizes in the text's local units.
struct TextOverflow {
    std::string path; // object names from the scene root, joined by '/'
    std::string text;
    Vec2 needed;
    Vec2 available;
};

class SceneRenderer {
public:
    // Throws std::runtime_error when SDL_ttf cannot start or cannot open the face.
    SceneRenderer(SDL_Renderer* renderer, FontFace font);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Draws over what the target already holds; the caller clears and presents.
    void draw(Engine& engine);
    // The texts that did not fit during the last draw.
    const std::vector<TextOverflow>& overflows() const { return mOverflows; }
    size_t cachedTextures() const { return mTextures.size(); }

    // The objects in the order they are drawn; inactive subtrees are left out.
    static std::vector<GameObject*> drawOrder(const Engine& engine);

private:
    struct Piece;
    struct Line;
    struct CachedTexture {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        uint64_t lastUsed = 0;
    };
    static Color spriteTint(const std::string& sprite, Color color);
    void drawImage(const Image& image, const Affine& toOutput);
    void drawText(const Text& text, const Affine& toOutput);
    std::vector<Line> layout(const Text& text, _TTF_Font* font, float maxWidth);
    _TTF_Font* font(int pixels, int outline);
    const CachedTexture* texture(const std::string& text, int pixels, int outline);
    void fill(const std::vector<Vec2>& local, const Affine& toOutput, Color color);
    void quad(SDL_Texture* texture, Vec2 topLeft, Vec2 size, const Affine& toOutput, Color color);
    void evictUnused();

    SDL_Renderer* mRenderer;
    FontFace mFace;
    std::map<std::pair<int, int>, _TTF_Font*> mFonts; // by (pixel size, outline width)
    std::unordered_map<std::string, CachedTexture> mTextures;
    std::vector<TextOverflow> mOverflows;
    std::vector<SDL_Vertex> mVertices; // reused between calls
    std::vector<int> mIndices;
    uint64_t mDrawCount = 0;
};

} // namespace km
