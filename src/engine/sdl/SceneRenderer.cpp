// SDL_Renderer drawing of the scene graph. Cannot: sprites, particles, trails, anti-aliasing.
#include "engine/sdl/SceneRenderer.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/sdl/TextMarkup.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace km {

// A stretch of one colour within a line, drawn as one texture. The width is filled in at the end
// of layout(), once the text is final.
struct SceneRenderer::Piece {
    std::string text;
    Color color;
    float width = 0; // output pixels
};

struct SceneRenderer::Line {
    std::vector<Piece> pieces;
    float width = 0;
};

namespace {

constexpr int CIRCLE_SEGMENTS = 48;
constexpr int CORNER_SEGMENTS = 6;
constexpr float MAX_CORNER_RADIUS = 32;     // local units; the rounded look of blocks and buttons
constexpr uint64_t KEEP_UNUSED_DRAWS = 120; // text textures unused for longer are freed

SDL_Color toSdl(Color c) {
    // Clamped before scaling, since a value outside 0..1 would wrap around in the byte; 0.5
    // becomes 128.
    auto byte = [](float v) { return Uint8(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

std::string pathOf(const GameObject& object) {
    std::string path = object.name();
    for (const GameObject* p = object.parent(); p; p = p->parent())
        path = p->name() + "/" + path;
    return path;
}

void collect(GameObject& o, int order, std::vector<std::pair<int, GameObject*>>& out) {
    // Returning here drops the whole subtree, not just this object.
    if (!o.activeSelf() || o.destroyRequested()) return;
    // The same rule the hit queries use, so what is on top is what takes the touch.
    if (auto* g = o.getComponent<DrawOrderGroup>(); g && g->overrideSorting) order = g->order;
    // The parent is added before its children, so at equal order children are drawn over it. The
    // order is handed down as it stands, not summed: below a group of order 5 everything has 5
    // until another overriding group replaces it.
    out.emplace_back(order, &o);
    for (size_t i = 0; i < o.childCount(); ++i)
        collect(*o.child(i), order, out);
}

// Convex polygon cut to x <= limit (the filled part of a left-to-right fill).
std::vector<Vec2> clipRight(const std::vector<Vec2>& poly, float limit) {
    std::vector<Vec2> out;
    for (size_t i = 0; i < poly.size(); ++i) {
        Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
        bool aIn = a.x <= limit, bIn = b.x <= limit;
        if (aIn) out.push_back(a);
        // An edge that crosses the limit adds the crossing point. The ends then differ in x, so
        // the division is never by zero. A square from 0 to 10 cut at 4 keeps its left corners and
        // gains (4, 0) and (4, 10), with t = 0.4 on the bottom edge and 0.6 on the top one.
        if (aIn != bIn) {
            float t = (limit - a.x) / (b.x - a.x);
            out.push_back({limit, a.y + (b.y - a.y) * t});
        }
    }
    return out;
}

// Gives the points in order around a convex outline, counter-clockwise with y up, which is what
// clipRight() and the triangle fan in fill() rely on.
std::vector<Vec2> shapeOutline(Image::Shape shape, Vec2 min, Vec2 size) {
    std::vector<Vec2> pts;
    Vec2 max = min + size;
    if (shape == Image::Shape::Circle) {
        Vec2 c = min + size * 0.5f;
        for (int i = 0; i < CIRCLE_SEGMENTS; ++i) {
            float a = 2 * 3.14159265f * float(i) / CIRCLE_SEGMENTS;
            pts.push_back({c.x + std::cos(a) * size.x * 0.5f, c.y + std::sin(a) * size.y * 0.5f});
        }
    } else if (shape == Image::Shape::Rounded) {
        // A 100 x 60 rect gets a radius of 12; a 200 x 200 one would get 40 and is held at 32.
        float r = std::min(std::min(size.x, size.y) * 0.2f, MAX_CORNER_RADIUS);
        // Listed counter-clockwise from the top right to match the angles below: corner 0 sweeps 0
        // to 90 degrees, corner 1 sweeps 90 to 180, and so on.
        const Vec2 centres[4] = {
            {max.x - r, max.y - r}, {min.x + r, max.y - r}, {min.x + r, min.y + r}, {max.x - r, min.y + r}};
        for (int corner = 0; corner < 4; ++corner)
            for (int i = 0; i <= CORNER_SEGMENTS; ++i) {
                float a = 3.14159265f * 0.5f * (float(corner) + float(i) / CORNER_SEGMENTS);
                pts.push_back({centres[corner].x + std::cos(a) * r, centres[corner].y + std::sin(a) * r});
            }
    } else {
        pts = {min, {max.x, min.y}, max, {min.x, max.y}};
    }
    return pts;
}

// A filled circle is a countdown ring: clockwise from the top. Fanned from the centre.
std::vector<Vec2> pie(Vec2 min, Vec2 size, float amount) {
    Vec2 c = min + size * 0.5f;
    // Segments in proportion to the arc: a quarter takes 12 of the 48. At least one, so a tiny
    // amount still has an arc and the division below is valid.
    int steps = std::max(1, int(std::ceil(CIRCLE_SEGMENTS * amount)));
    std::vector<Vec2> pts{c};
    for (int i = 0; i <= steps; ++i) {
        // Starts at 90 degrees and decreases, which is clockwise with y up: an amount of 0.25 runs
        // from the top to the right-hand side.
        float a = 3.14159265f * (0.5f - 2 * amount * float(i) / float(steps));
        pts.push_back({c.x + std::cos(a) * size.x * 0.5f, c.y + std::sin(a) * size.y * 0.5f});
    }
    return pts;
}

// UTF-8 pieces a line may break between: a word with its trailing spaces, one non-ASCII
// character (CJK breaks anywhere), or a newline.
std::vector<std::string> breakUnits(const std::string& s) {
    std::vector<std::string> units;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t j = i + 1;
        if (c == '\n') {
        } else if (c >= 0x80) {
            // Continuation bytes have the form 10xxxxxx; taking them all keeps a character from
            // being split.
            while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
                ++j;
        } else {
            // The word also ends at a non-ASCII byte, so mixed text can break there. "go to" gives
            // "go " and "to"; spaces after a non-ASCII character start the next unit instead.
            while (j < s.size() && s[j] != ' ' && s[j] != '\n' && static_cast<unsigned char>(s[j]) < 0x80)
                ++j;
            while (j < s.size() && s[j] == ' ')
                ++j;
        }
        units.push_back(s.substr(i, j - i));
        i = j;
    }
    return units;
}

float measure(TTF_Font* font, const std::string& s) {
    int w = 0, h = 0;
    // A failed measurement counts as zero width, the same as empty text.
    if (s.empty() || TTF_SizeUTF8(font, s.c_str(), &w, &h) != 0) return 0;
    return float(w);
}

} // namespace

SceneRenderer::SceneRenderer(SDL_Renderer* renderer, FontFace face)
    : mRenderer(renderer), mFace(std::move(face)) {
    if (TTF_Init() != 0) throw std::runtime_error(std::string("SDL_ttf: ") + TTF_GetError());
    // Opens one size right away so that an unusable font file fails here and not at the first
    // text. The destructor does not run when a constructor throws, hence the TTF_Quit() before it.
    if (!font(40, 0)) {
        TTF_Quit();
        throw std::runtime_error("cannot open font " + mFace.file + ": " + TTF_GetError());
    }
}

// The SDL renderer must still exist at this point, because destroying it frees its textures too.
// Fonts have to be closed before TTF_Quit().
SceneRenderer::~SceneRenderer() {
    for (auto& [key, t] : mTextures)
        SDL_DestroyTexture(t.texture);
    for (auto& [key, f] : mFonts)
        TTF_CloseFont(f);
    TTF_Quit();
}

std::vector<GameObject*> SceneRenderer::drawOrder(const Engine& engine) {
    std::vector<std::pair<int, GameObject*>> entries;
    for (size_t i = 0; i < engine.rootCount(); ++i)
        collect(*engine.root(i), 0, entries);
    // The sort must be stable: entries of equal order keep the tree order collect() gave them.
    std::stable_sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<GameObject*> out;
    out.reserve(entries.size());
    for (auto& e : entries)
        out.push_back(e.second);
    return out;
}

void SceneRenderer::draw(Engine& engine) {
    // Serves as the clock for texture ages: texture() stamps entries with it and evictUnused()
    // compares against it.
    ++mDrawCount;
    mOverflows.clear();
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(mRenderer, &outW, &outH);
    Vec2 screen = engine.device().screenSize();
    // An empty output or screen has nothing to show, and a zero screen size would divide by zero
    // below.
    if (outW <= 0 || outH <= 0 || screen.x <= 0 || screen.y <= 0) return;
    // World y grows upwards, SDL's downwards.
    Affine worldToOutput{float(outW) / screen.x, 0, 0, -float(outH) / screen.y, 0, float(outH)};
    // Applies to the untextured shapes; text textures carry a blend mode of their own.
    SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_BLEND);
    for (GameObject* o : drawOrder(engine)) {
        Affine toOutput = worldToOutput * o->rect().localToWorld();
        for (auto& c : o->components()) {
            if (!c->enabled()) continue;
            if (auto* image = dynamic_cast<const Image*>(c.get()))
                drawImage(*image, toOutput);
            else if (auto* text = dynamic_cast<const Text*>(c.get()))
                drawText(*text, toOutput);
        }
    }
    // Runs after drawing, so whatever this frame used already has the current stamp.
    evictUnused();
}

void SceneRenderer::drawImage(const Image& image, const Affine& toOutput) {
    if (image.color.a <= 0) return;
    const RectTransform& r = image.rect();
    Vec2 size = r.size();
    if (size.x <= 0 || size.y <= 0) return;
    // fillAmount counts only for filled images; others are drawn whole.
    float amount = image.filled ? std::clamp(image.fillAmount, 0.0f, 1.0f) : 1.0f;
    if (amount <= 0) return;
    std::vector<Vec2> poly;
    if (amount < 1 && image.shape == Image::Shape::Circle)
        poly = pie(r.rectMin(), size, amount);
    else
        poly = shapeOutline(image.shape, r.rectMin(), size);
    // The cut is made in local units before the transform, so a rotated image fills along its own
    // x axis. At 200 wide and an amount of 0.25 the limit lies 50 from the left edge.
    if (amount < 1 && image.shape != Image::Shape::Circle)
        poly = clipRight(poly, r.rectMin().x + size.x * amount);
    fill(poly, toOutput, spriteTint(image.sprite, image.color));
}

Color SceneRenderer::spriteTint(const std::string& sprite, Color color) {
    // Sprites are not drawn as pictures; the few whose look depends on a dark base keep it
    // here, tinted by the image's colour as a picture would be.
    struct Base {
        const char* name;
        Color color;
    };
    static const Base kBases[] = {{"toast_bg", {0.12f, 0.11f, 0.10f, 0.82f}}};
    for (const Base& b : kBases)
        if (sprite == b.name)
            return {b.color.r * color.r, b.color.g * color.g, b.color.b * color.b, b.color.a * color.a};
    return color;
}

// Breaks the text greedily: each unit goes on the current line if it fits, otherwise on a new one.
// Widths are in output pixels, measured with the font that will draw the text. A maxWidth of 0
// turns wrapping off. Units are found run by run, so a line may also break where the colour
// changes inside a word.
std::vector<SceneRenderer::Line> SceneRenderer::layout(const Text& text, TTF_Font* f, float maxWidth) {
    std::vector<TextRun> runs = text.richText ? parseColorMarkup(text.text, text.color)
                                              : std::vector<TextRun>{{text.text, text.color}};
    std::vector<Line> lines(1);
    float lineWidth = 0;
    for (const TextRun& run : runs)
        for (const std::string& unit : breakUnits(run.text)) {
            // A newline adds a line even when nothing follows, so blank lines keep their height.
            if (unit == "\n") {
                lines.emplace_back();
                lineWidth = 0;
                continue;
            }
            // Trailing spaces do not count towards the fit. With a limit of 100, 60 used, and a
            // word of 38 that is 45 with its space, 98 fits; the line then stands at 105 and the
            // next word wraps. A unit of spaces alone gives an empty string here, as npos + 1 is
            // 0.
            std::string visible = unit.substr(0, unit.find_last_not_of(' ') + 1);
            float w = measure(f, unit);
            bool empty = lines.back().pieces.empty();
            // A unit that is too wide for a line of its own is placed there whole and sticks out.
            if (!empty && maxWidth > 0 && lineWidth + measure(f, visible) > maxWidth) {
                lines.emplace_back();
                lineWidth = 0;
                empty = true;
            }
            auto& pieces = lines.back().pieces;
            // Joining units of one colour means one texture per stretch instead of one per word.
            if (!empty && pieces.back().color == run.color)
                pieces.back().text += unit;
            else
                pieces.push_back({unit, run.color, 0});
            lineWidth += w;
        }
    for (Line& line : lines) {
        // Spaces at the line's end would push centred and right-aligned text to the left.
        if (!line.pieces.empty()) {
            std::string& last = line.pieces.back().text;
            last.erase(last.find_last_not_of(' ') + 1);
        }
        line.width = 0;
        // Measured again on the joined text, since the widths added up per unit include the spaces
        // just removed and miss kerning across the joins. The inner assignment stores each piece's
        // width for drawText().
        for (Piece& p : line.pieces)
            line.width += p.width = measure(f, p.text);
    }
    return lines;
}

void SceneRenderer::drawText(const Text& text, const Affine& toOutput) {
    if (text.text.empty()) return;
    // A text with a transparent fill can still show its outline.
    bool outlined = text.hasOutline && text.outlineColor.a > 0;
    if (text.color.a <= 0 && !outlined) return;
    // Output pixels per local unit: text is rasterised at the size it appears.
    float scale = std::sqrt(std::fabs(toOutput.a * toOutput.d - toOutput.b * toOutput.c));
    // The scale is the root of the determinant's size, which ignores rotation; fabs is needed
    // because flipping y makes the determinant negative. A font size of 30 at scale 1.5 is
    // rasterised at 45 pixels.
    int pixels = int(std::lround(float(text.fontSize) * scale));
    if (pixels < 1 || scale <= 0) return;
    // Layout uses the font without outline, so an outline does not change where lines break.
    TTF_Font* f = font(pixels, 0);
    if (!f) return;
    // Two local units wide, but at least one pixel so that it does not vanish at small scales.
    int outline = outlined ? std::max(1, int(std::lround(2 * scale))) : 0;

    const RectTransform& r = text.rect();
    Vec2 min = r.rectMin(), size = r.size();
    std::vector<Line> lines = layout(text, f, size.x * scale);
    float lineSkip = float(TTF_FontLineSkip(f));
    float widest = 0;
    for (const Line& l : lines)
        widest = std::max(widest, l.width);
    // Distance from the first line to the last: three lines have two skips between them.
    float stacked = (float(lines.size()) - 1) * lineSkip;
    // Glyphs fill about the em square, not the font's taller line box, so that is what must fit.
    Vec2 needed{widest / scale, (stacked + float(pixels)) / scale};
    // One unit of slack absorbs rounding to whole pixels. The text is only recorded here and still
    // drawn at full size.
    if (needed.x > size.x + 1 || needed.y > size.y + 1)
        mOverflows.push_back({pathOf(text.gameObject()), text.text, needed, size});

    // Centres the block vertically; y grows upwards, so its top is half its height above the
    // middle. In a rect 100 high, one line of 40 pixels at scale 2 is 20 units, which puts the top
    // at min.y + 60.
    float top = min.y + size.y * 0.5f + (stacked + float(TTF_FontHeight(f))) / scale * 0.5f;
    // Outlines first, so every fill lies above every outline.
    for (int pass = outlined ? 0 : 1; pass < 2; ++pass) {
        int o = pass == 0 ? outline : 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            float x = text.align == Text::Align::Left    ? min.x
                      : text.align == Text::Align::Right ? min.x + size.x - line.width / scale
                                                         : min.x + (size.x - line.width / scale) * 0.5f;
            float y = top - float(i) * lineSkip / scale;
            for (const Piece& p : line.pieces) {
                const CachedTexture* t = texture(p.text, pixels, o);
                if (t) {
                    // SDL_ttf makes an outlined picture larger by the outline on each side. Moving
                    // it left and up by that much keeps its letters centred on the fill's.
                    Vec2 at{x - float(o) / scale, y + float(o) / scale};
                    Color c = pass == 0 ? text.outlineColor : p.color;
                    if (c.a > 0)
                        quad(t->texture, at, {float(t->width) / scale, float(t->height) / scale}, toOutput,
                             c);
                }
                // Advances by the width without outline in both passes, and also when the piece
                // had no texture, so outline and fill stay aligned.
                x += p.width / scale;
            }
        }
    }
}

TTF_Font* SceneRenderer::font(int pixels, int outline) {
    // The outline is part of the key because SDL_ttf keeps it as a setting of the font: sharing
    // one would change the plain text too.
    auto key = std::make_pair(pixels, outline);
    if (auto it = mFonts.find(key); it != mFonts.end()) return it->second;
    TTF_Font* f = TTF_OpenFontIndex(mFace.file.c_str(), pixels, mFace.index);
    if (f && outline > 0) TTF_SetFontOutline(f, outline);
    // A failed open is not remembered, so the next request tries again.
    if (f) mFonts.emplace(key, f);
    return f;
}

const SceneRenderer::CachedTexture* SceneRenderer::texture(const std::string& text, int pixels, int outline) {
    if (text.empty()) return nullptr;
    // The numbers come first, each closed by a colon, so no text can make two different requests
    // share a key.
    std::string key = std::to_string(pixels) + ":" + std::to_string(outline) + ":" + text;
    auto it = mTextures.find(key);
    if (it == mTextures.end()) {
        TTF_Font* f = font(pixels, outline);
        if (!f) return nullptr;
        // White glyphs: the colour comes from the vertices, so one texture serves every colour.
        SDL_Surface* surface = TTF_RenderUTF8_Blended(f, text.c_str(), SDL_Color{255, 255, 255, 255});
        if (!surface) return nullptr;
        CachedTexture t;
        t.texture = SDL_CreateTextureFromSurface(mRenderer, surface);
        t.width = surface->w;
        t.height = surface->h;
        // The texture holds its own copy of the pixels, so the surface can go, even when creating
        // the texture failed.
        SDL_FreeSurface(surface);
        if (!t.texture) return nullptr;
        SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
        it = mTextures.emplace(std::move(key), t).first;
    }
    // Refreshed on cache hits as well, which is what keeps a text in steady use from being
    // evicted.
    it->second.lastUsed = mDrawCount;
    return &it->second;
}

void SceneRenderer::fill(const std::vector<Vec2>& local, const Affine& toOutput, Color color) {
    // Clipping can leave fewer than three points, which cover no area.
    if (local.size() < 3) return;
    SDL_Color c = toSdl(color);
    mVertices.clear();
    mIndices.clear();
    for (Vec2 p : local) {
        Vec2 o = toOutput.apply(p);
        mVertices.push_back({{o.x, o.y}, c, {0, 0}});
    }
    // A fan around point 0: n points make n - 2 triangles. This fits the convex outlines, and also
    // a pie beyond half a turn, because its point 0 is the centre.
    for (int i = 1; i + 1 < int(local.size()); ++i)
        mIndices.insert(mIndices.end(), {0, i, i + 1});
    SDL_RenderGeometry(mRenderer, nullptr, mVertices.data(), int(mVertices.size()), mIndices.data(),
                       int(mIndices.size()));
}

void SceneRenderer::quad(SDL_Texture* tex, Vec2 topLeft, Vec2 size, const Affine& toOutput, Color color) {
    SDL_Color c = toSdl(color);
    // In local units with y up, so the lower corners subtract the height, while the texture's v
    // grows downwards.
    const Vec2 corners[4] = {topLeft,
                             {topLeft.x + size.x, topLeft.y},
                             {topLeft.x + size.x, topLeft.y - size.y},
                             {topLeft.x, topLeft.y - size.y}};
    const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mVertices.clear();
    for (int i = 0; i < 4; ++i) {
        Vec2 o = toOutput.apply(corners[i]);
        mVertices.push_back({{o.x, o.y}, c, uv[i]});
    }
    mIndices.assign({0, 1, 2, 0, 2, 3});
    SDL_RenderGeometry(mRenderer, tex, mVertices.data(), 4, mIndices.data(), 6);
}

void SceneRenderer::evictUnused() {
    for (auto it = mTextures.begin(); it != mTextures.end();) {
        // A texture last used in draw 10 is freed at the end of draw 131, the first for which 10 +
        // 120 is less than the count.
        if (it->second.lastUsed + KEEP_UNUSED_DRAWS < mDrawCount) {
            SDL_DestroyTexture(it->second.texture);
            it = mTextures.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace km
