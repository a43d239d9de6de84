#include "engine/render/Renderer.h"

#include "engine/Components.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace km {

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float MAX_CORNER_RADIUS = SpritePen::CORNER_RADIUS; // local units; blocks and buttons

// Square root of the area scale, so a stretch of 2 by 0.5 counts as 1. The absolute value is
// needed because the flip from y up to y down makes the determinant negative.
float pixelsPerUnit(const Affine& m) {
    return std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
}

// Segments for an arc of `radius` output pixels over `turn` of a full circle: as few as keep
// the chords within a third of a pixel of the true curve.
int arcSegments(float radiusPixels, float turn) {
    if (radiusPixels <= 0.5f) return 2;
    // For a quarter turn at 32 pixels, acos(1 - 0.33 / 32) is about 0.144, so a chord may span
    // 0.287 radians and 1.571 / 0.287 rounds up to 6 segments.
    float step = 2 * std::acos(std::max(0.0f, 1 - 0.33f / radiusPixels)); // radians a chord may span
    int n = int(std::ceil(2 * PI * turn / std::max(step, 1e-3f)));
    // The cap bounds the vertex count for very large radii: 18 segments for a quarter turn, 66 for
    // a full circle.
    return std::clamp(n, 2, int(64 * turn) + 2);
}

// Reads one code point and moves i past it; i must be below s.size() on entry. Malformed input
// yields U+FFFD. At least one byte is consumed, so callers looping on i finish.
uint32_t decodeUtf8(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    // The mask keeps the payload bits of the lead byte. For E4 B8 AD, extra is 2 and the mask
    // 0x0F, giving 4, then 0x138, then 0x4E2D.
    uint32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks a sequence is not consumed, so the next call decodes it as a
        // character of its own.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// A fixed pseudo-random value in [0, 1) for particle i, so a burst looks the same every run.
float jitter(int i, int salt) {
    // The salt gives one particle several unrelated values, such as angle, distance and size. The
    // arithmetic is unsigned, so overflow simply wraps.
    uint32_t h = uint32_t(i) * 2654435761u ^ uint32_t(salt) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return float(h & 0xFFFF) / 65536.0f;
}

// Expects keys in rising time order. Times outside the keys take the nearest end colour, and an
// empty list gives the fallback.
Color gradientAt(const std::vector<Trail::Key>& keys, float t, Color fallback) {
    if (keys.empty()) return fallback;
    if (t <= keys.front().time) return keys.front().color;
    for (size_t i = 1; i < keys.size(); ++i)
        if (t <= keys[i].time) {
            const Trail::Key &a = keys[i - 1], &b = keys[i];
            // With keys at 0.2 and 0.6, a time of 0.3 gives k = 0.25, a quarter of the way to the
            // later key.
            float k = b.time > a.time ? (t - a.time) / (b.time - a.time) : 1;
            return {lerp(a.color.r, b.color.r, k), lerp(a.color.g, b.color.g, k),
                    lerp(a.color.b, b.color.b, k), lerp(a.color.a, b.color.a, k)};
        }
    return keys.back().color;
}

// The same lookup as gradientAt() for plain alpha values. No keys means 1, which leaves the
// colour's own alpha as it is when the two are multiplied.
float alphaAt(const std::vector<std::pair<float, float>>& keys, float t) {
    if (keys.empty()) return 1;
    if (t <= keys.front().first) return keys.front().second;
    for (size_t i = 1; i < keys.size(); ++i)
        if (t <= keys[i].first) {
            auto a = keys[i - 1], b = keys[i];
            float k = b.first > a.first ? (t - a.first) / (b.first - a.first) : 1;
            return lerp(a.second, b.second, k);
        }
    return keys.back().second;
}

// Visits a parent before its children, and siblings in child order. An inactive or dying object
// hides its whole subtree, and an overriding group's order is inherited by the children below it.
template <class Visit> void walk(GameObject& o, int order, Visit& visit) {
    if (!o.activeSelf() || o.destroyRequested()) return;
    // The same rule the hit queries use, so what is on top is what takes the touch.
    if (auto* g = o.getComponent<DrawOrderGroup>(); g && g->overrideSorting) order = g->order;
    visit(o, order);
    for (size_t i = 0; i < o.childCount(); ++i)
        walk(*o.child(i), order, visit);
}

} // namespace

Renderer::Renderer(int atlasWidth, int atlasHeight) : mAtlas(atlasWidth, atlasHeight) {
    // addDamage() joins rects once this many exist, so the vector does not grow past the
    // reservation.
    mDamageRects.reserve(MAX_DAMAGE_RECTS);
    // Room for a busy screen's objects from the start: the lists would otherwise grow, an
    // allocation each time, whenever a game reaches more objects on screen than ever before.
    for (auto* v : {&mItems, &mPrevItems})
        v->reserve(RESERVED_OBJECTS);
    mEntries.reserve(RESERVED_OBJECTS);
    mWorld.reserve(RESERVED_OBJECTS);
    // The result is not needed here: without a font drawText() returns at once and shapes still
    // draw.
    mAtlas.loadGameFont();
}

// Lists objects from bottom to top without drawing them. It has to follow the same rules for
// skipping, order and ties as the collecting pass in buildOnce(), or callers see a different
// stacking from the screen.
void Renderer::drawOrder(const Engine& engine, std::vector<GameObject*>& out) {
    struct Visit {
        std::vector<std::pair<int, GameObject*>> entries;
        void operator()(GameObject& o, int order) { entries.emplace_back(order, &o); }
    } visit;
    for (size_t i = 0; i < engine.rootCount(); ++i)
        walk(*engine.root(i), 0, visit);
    // Must be stable: objects of equal order stay in tree order, so a later sibling lies on top.
    std::stable_sort(visit.entries.begin(), visit.entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.clear();
    for (auto& e : visit.entries)
        out.push_back(e.second);
}

std::vector<GameObject*> Renderer::drawOrder(const Engine& engine) {
    std::vector<GameObject*> out;
    drawOrder(engine, out);
    return out;
}

// Builds the frame for an output of the given size in pixels. Afterwards mList holds the new
// frame, while its items have moved to mPrevItems, ready for the next comparison.
bool Renderer::build(Engine& engine, Vec2 outputSize) {
    ++mFrames;
    mEngineFrame = engine.clock().frameCount + 1; // 0 stays "never"
    ClipRect full{0, 0, std::floor(outputSize.x), std::floor(outputSize.y)};
    const bool resized = !(full == mFull);
    mFull = full;
    // The last frame's vertices must survive until finishItems() has compared them, so the lists
    // trade places before the new one is cleared.
    std::swap(mList, mPrevList);
    // Read before any glyph is requested; taken later, it could miss a restart in this frame.
    uint64_t generation = mAtlas.generation();
    buildOnce(engine, outputSize);
    // The atlas started again while glyphs were placed: earlier quads point at old places.
    if (mAtlas.generation() != generation) buildOnce(engine, outputSize);
    finishItems();
    // The comparison means nothing on the first frame or after a size change, so its result is
    // replaced by one rect over the full output.
    if (resized || mFrames == 1) {
        mDamage = mFull;
        mDamageRects.assign(1, mFull);
        mUnchanged = 0;
    }
    std::swap(mItems, mPrevItems);
    return changed();
}

// May run twice in one frame, so it starts by clearing what the first pass gathered. With an empty
// output or screen it leaves no items, and finishItems() then damages whatever was drawn before.
void Renderer::buildOnce(Engine& engine, Vec2 outputSize) {
    mList.clear(mFull);
    mItems.clear();
    mOverflows.clear();
    mEntries.clear();
    mWorld.clear();
    Vec2 screen = engine.device().screenSize();
    if (outputSize.x <= 0 || outputSize.y <= 0 || screen.x <= 0 || screen.y <= 0) return;
    // World y grows upwards, the output's downwards.
    mWorldToOutput = {outputSize.x / screen.x, 0, 0, -outputSize.y / screen.y, 0, outputSize.y};

    // Entries with their world matrices, found in one pass down the tree.
    struct Collect {
        Renderer& r;
        void visit(GameObject& o, int order, const Affine& parent) {
            if (!o.activeSelf() || o.destroyRequested()) return;
            if (auto* g = o.getComponent<DrawOrderGroup>(); g && g->overrideSorting) order = g->order;
            Affine world = parent * o.rect().localMatrix();
            // The size before the push is both the entry's place in tree order and the index of
            // its matrix in mWorld, so the two pushes must stay paired and in this order.
            r.mEntries.push_back({order, uint32_t(r.mWorld.size()), &o});
            r.mWorld.push_back(world);
            for (size_t i = 0; i < o.childCount(); ++i)
                visit(*o.child(i), order, world);
        }
    } collect{*this};
    for (size_t i = 0; i < engine.rootCount(); ++i)
        collect.visit(*engine.root(i), 0, Affine{});
    // Sequence breaks ties, so the sort is stable without a stable sort's buffer.
    std::sort(mEntries.begin(), mEntries.end(), [](const Entry& a, const Entry& b) {
        return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
    });
    for (const Entry& e : mEntries) {
        // The begin offsets are taken before drawing and the end offsets after it, so the item
        // owns exactly the range its object appended.
        Item item{e.object, uint32_t(mList.vertices().size()), 0, uint32_t(mList.indices().size()), 0};
        mCovered = false;
        drawObject(*e.object, mWorldToOutput * mWorld[e.sequence]);
        // The object emptied the list while drawing, so the offsets noted above no longer apply
        // and its own geometry starts at 0.
        if (mCovered) item.vertexBegin = item.indexBegin = 0;
        item.vertexEnd = uint32_t(mList.vertices().size());
        item.indexEnd = uint32_t(mList.indices().size());
        // Objects that drew nothing get no item; hiding one therefore looks to finishItems() like
        // removing it.
        if (item.indexEnd > item.indexBegin) mItems.push_back(item);
    }
}

void Renderer::drawObject(GameObject& object, const Affine& toOutput) {
    // Component order is paint order within one object, so a text listed after an image lies over
    // it. Components of other types draw nothing here.
    for (auto& c : object.components()) {
        if (!c->enabled()) continue;
        Component* comp = c.get();
        if (auto* image = dynamic_cast<const Image*>(comp))
            drawImage(*image, toOutput);
        else if (auto* text = dynamic_cast<const Text*>(comp))
            drawText(*text, toOutput);
        else if (auto* effect = dynamic_cast<const ParticleEffect*>(comp))
            drawParticles(*effect, toOutput);
        else if (auto* trail = dynamic_cast<const Trail*>(comp))
            drawTrail(*trail, toOutput);
    }
}

// ---- shapes ----

void Renderer::rectOutline(Vec2 min, Vec2 size) {
    mLocal.clear();
    mLocal.insert(mLocal.end(), {min, {min.x + size.x, min.y}, min + size, {min.x, min.y + size.y}});
}

void Renderer::roundedOutline(Vec2 min, Vec2 size, float radius, float ppu) {
    radius = std::min({radius, size.x * 0.5f, size.y * 0.5f});
    if (radius * ppu < 0.5f) return rectOutline(min, size);
    mLocal.clear();
    Vec2 max = min + size;
    const Vec2 centres[4] = {{max.x - radius, max.y - radius},
                             {min.x + radius, max.y - radius},
                             {min.x + radius, min.y + radius},
                             {max.x - radius, min.y + radius}};
    int segments = arcSegments(radius * ppu, 0.25f);
    // One sin/cos for the step; the corners turn by it (a rotation, not a call per point).
    const float step = PI * 0.5f / float(segments);
    const float cs = std::cos(step), sn = std::sin(step);
    const Vec2 starts[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int corner = 0; corner < 4; ++corner) {
        Vec2 d = starts[corner];
        for (int i = 0; i <= segments; ++i) {
            // Each corner ends exactly on its axis, so the straight sides between the corners
            // stay straight to the last bit and mirrored corners stay level.
            if (i == segments) d = starts[(corner + 1) % 4];
            mLocal.push_back({centres[corner].x + d.x * radius, centres[corner].y + d.y * radius});
            d = {d.x * cs - d.y * sn, d.x * sn + d.y * cs};
        }
    }
}

void Renderer::ellipseOutline(Vec2 c, Vec2 r, float ppu) {
    mLocal.clear();
    // The larger radius decides the count, so the flatter side of a stretched ellipse is smooth
    // enough too. The first point is not repeated at the end.
    int segments = std::max(8, arcSegments(std::max(r.x, r.y) * ppu, 1));
    const float step = 2 * PI / float(segments);
    const float cs = std::cos(step), sn = std::sin(step);
    Vec2 d{1, 0};
    for (int i = 0; i < segments; ++i) {
        mLocal.push_back({c.x + d.x * r.x, c.y + d.y * r.y});
        d = {d.x * cs - d.y * sn, d.x * sn + d.y * cs};
    }
}

// A radial fill: clockwise from the top, fanned from the centre (star-shaped about it).
void Renderer::pieOutline(Vec2 c, Vec2 r, float amount, float ppu) {
    mLocal.clear();
    mLocal.push_back(c);
    // Takes the share of a full circle's segments that the fill needs, and at least one so the
    // division below is valid.
    int steps = std::max(1, int(std::ceil(float(arcSegments(std::max(r.x, r.y) * ppu, 1)) * amount)));
    for (int i = 0; i <= steps; ++i) {
        // Starts at the top and turns clockwise with y up: an amount of 0.25 ends at PI * (0.5 -
        // 0.5) = 0, pointing right.
        float a = PI * (0.5f - 2 * amount * float(i) / float(steps));
        mLocal.push_back({c.x + std::cos(a) * r.x, c.y + std::sin(a) * r.y});
    }
}

// The convex outline cut to x <= limit: the filled part of a left-to-right fill.
void Renderer::clipLocalRight(float limit) {
    mScratch.clear();
    for (size_t i = 0; i < mLocal.size(); ++i) {
        Vec2 a = mLocal[i], b = mLocal[(i + 1) % mLocal.size()];
        bool aIn = a.x <= limit, bIn = b.x <= limit;
        if (aIn) mScratch.push_back(a);
        // Only an edge with one end on each side gets here, so b.x - a.x is not zero. An edge from
        // (0, 0) to (10, 0) cut at 4 adds the point (4, 0).
        if (aIn != bIn) mScratch.push_back({limit, a.y + (b.y - a.y) * (limit - a.x) / (b.x - a.x)});
    }
    std::swap(mLocal, mScratch);
}

// Draws the outline now in mLocal. Fewer than three points, as a clip may leave, or a clear colour
// draws nothing.
void Renderer::fillLocal(const Affine& toOutput, PackedColor color) {
    if (mLocal.size() < 3 || alphaOf(color) == 0) return;
    mOut.clear();
    for (Vec2 p : mLocal)
        mOut.push_back(toOutput.apply(p));
    // Set on each fill because a text drawn earlier leaves the atlas selected.
    mList.setTexture(0);
    mList.addConvexFilled(mOut.data(), int(mOut.size()), color);
}

// ---- images ----

void Renderer::drawImage(const Image& image, const Affine& toOutput) {
    if (image.color.a <= 0) return;
    const RectTransform& r = image.rect();
    Vec2 size = r.size(), min = r.rectMin();
    if (size.x <= 0 || size.y <= 0) return;
    if (!image.sprite.empty() && drawSprite(image, toOutput, min, size)) return;
    float amount = image.filled ? std::clamp(image.fillAmount, 0.0f, 1.0f) : 1.0f;
    if (amount <= 0) return;
    float ppu = pixelsPerUnit(toOutput);
    Vec2 centre = min + size * 0.5f, radii = size * 0.5f;
    if (image.shape == Image::Shape::Circle) {
        if (amount < 1)
            pieOutline(centre, radii, amount, ppu);
        else
            ellipseOutline(centre, radii, ppu);
    } else {
        if (image.shape == Image::Shape::Rounded)
            roundedOutline(min, size, std::min(std::min(size.x, size.y) * 0.2f, MAX_CORNER_RADIUS), ppu);
        else
            rectOutline(min, size);
        if (amount < 1) clipLocalRight(min.x + size.x * amount);
    }
    const PackedColor color = packColor(image.color);
    if (image.shape == Image::Shape::Rect && amount >= 1 && covers(toOutput, min, size)) {
        if (alphaOf(color) == 255) {
            // Nothing drawn so far can show through: a full-screen page (the pause page, the
            // backgrounds) costs the backend only itself.
            mList.clear(mFull);
            mItems.clear();
            mCovered = true;
        }
        // Its edges lie outside the output, where a fringe would only show as a frame just
        // inside the output's edge: the output's own rect, without one.
        const Vec2 corners[4] = {
            {mFull.x0, mFull.y0}, {mFull.x1, mFull.y0}, {mFull.x1, mFull.y1}, {mFull.x0, mFull.y1}};
        mList.setTexture(0);
        mList.addConvexFilled(corners, 4, color, false);
        return;
    }
    fillLocal(toOutput, color);
}

// True only for a rect whose sides stay parallel to the output's, since the bounds of a turned
// rect reach beyond the rect itself. The min and max handle the y flip and mirrored scales.
bool Renderer::covers(const Affine& toOutput, Vec2 min, Vec2 size) const {
    if (std::fabs(toOutput.b) > 1e-6f || std::fabs(toOutput.c) > 1e-6f) return false;
    Vec2 a = toOutput.apply(min), b = toOutput.apply(min + size);
    return std::min(a.x, b.x) <= mFull.x0 && std::min(a.y, b.y) <= mFull.y0 &&
           std::max(a.x, b.x) >= mFull.x1 && std::max(a.y, b.y) >= mFull.y1;
}

// Sprites are drawn, not loaded: a name the game gave a look draws with it; other names draw
// as the image's plain shape.
bool Renderer::drawSprite(const Image& image, const Affine& toOutput, Vec2 min, Vec2 size) {
    SpriteLook look = SpriteLooks::find(image.sprite);
    if (!look) return false;
    SpritePen pen(*this, toOutput, pixelsPerUnit(toOutput));
    pen.min = min;
    pen.size = size;
    pen.color = image.color;
    pen.amount = image.filled ? std::clamp(image.fillAmount, 0.0f, 1.0f) : 1.0f;
    look(pen);
    return true;
}

void SpritePen::rounded(Vec2 at, Vec2 extent, float radius) {
    mRenderer.roundedOutline(at, extent, radius, mPixelsPerUnit);
}

void SpritePen::ellipse(Vec2 at, Vec2 halfExtent) {
    mRenderer.ellipseOutline(at, halfExtent, mPixelsPerUnit);
}

void SpritePen::polygon(std::initializer_list<Vec2> points) {
    mRenderer.mLocal.assign(points.begin(), points.end());
}

void SpritePen::clipRight(float x) {
    mRenderer.clipLocalRight(x);
}

void SpritePen::fill(Color c) {
    mRenderer.fillLocal(mToOutput, packColor(c));
}

void SpritePen::ring(float width, Color c) {
    Renderer& r = mRenderer;
    r.mOut.clear();
    for (Vec2 p : r.mLocal)
        r.mOut.push_back(mToOutput.apply(p));
    r.mWidths.assign(r.mOut.size(), width * 0.5f * mPixelsPerUnit);
    r.mColors.assign(r.mOut.size(), packColor(c));
    r.mList.setTexture(0);
    r.mList.addRibbon(r.mOut.data(), r.mWidths.data(), r.mColors.data(), int(r.mOut.size()), true);
}

// ---- text ----

float Renderer::layout(int pixels, float maxWidth) {
    // Breaks mChars into mLines at one pixel size, storing each character's pen position, and
    // returns the widest line. It replaces the previous result, so drawText() can call it again
    // for each size it tries.
    mLines.clear();
    for (Char& ch : mChars)
        ch.advance = ch.codepoint == '\n' ? 0 : mAtlas.advance(ch.codepoint, pixels);
    Line line{0, 0, 0};
    float pen = 0, widest = 0;
    auto endLine = [&](uint32_t next) {
        // After a newline, next lies beyond it, so the newline counts towards the line it ends;
        // its advance is 0 and drawText() skips it.
        line.count = next - line.first;
        widest = std::max(widest, line.width);
        mLines.push_back(line);
        line = {next, 0, 0};
        pen = 0;
    };
    const uint32_t n = uint32_t(mChars.size());
    uint32_t i = 0;
    while (i < n) {
        uint32_t cp = mChars[i].codepoint;
        if (cp == '\n') {
            endLine(i + 1);
            ++i;
            continue;
        }
        // A unit a line may break before: a word with its trailing spaces, or one non-ASCII
        // character (Chinese breaks anywhere).
        uint32_t j = i + 1;
        if (cp < 0x80 && cp != ' ')
            while (j < n && mChars[j].codepoint < 0x80 && mChars[j].codepoint != ' ' &&
                   mChars[j].codepoint != '\n')
                ++j;
        float visible = 0;
        for (uint32_t k = i; k < j; ++k)
            visible += mChars[k].advance;
        uint32_t end = j;
        float spaces = 0;
        while (end < n && mChars[end].codepoint == ' ')
            spaces += mChars[end++].advance;
        // Trailing spaces do not count: at width 100 with the pen at 70, a word of 30 stays even
        // if a space follows, while one of 35 wraps. The first test keeps an overlong word on its
        // own line instead of ending an empty one.
        if (i > line.first && maxWidth > 0 && pen + visible > maxWidth) endLine(i);
        for (uint32_t k = i; k < end; ++k) {
            mChars[k].x = pen;
            pen += mChars[k].advance;
        }
        line.width = std::max(line.width, pen - spaces);
        i = end;
    }
    // Ends the last line even when it is empty, so there is at least one line and size() - 1
    // cannot wrap around in the caller.
    endLine(n);
    return widest;
}

void Renderer::drawText(const Text& text, const Affine& toOutput) {
    if (text.text.empty() || !mAtlas.hasFont()) return;
    // The outline fades with the text, so a clear text draws nothing at all.
    if (text.color.a <= 0) return;
    const bool outlined = text.hasOutline && text.outlineColor.a > 0;
    const float s = pixelsPerUnit(toOutput);
    const int nominal = std::min(int(std::lround(float(text.fontSize) * s)), FontAtlas::MAX_PIXELS);
    // Must come before the divisions by s below; an object scaled to nothing ends here.
    if (s <= 0 || nominal < 1) return;

    if (text.richText) {
        parseColorMarkup(text.text, text.color, mSpans, mColorStack);
    } else {
        mSpans.clear();
        mSpans.push_back({text.text, text.color});
    }
    // The spans are flattened into single characters that carry their colour, so a line can break
    // without regard to where a colour changes.
    mChars.clear();
    for (const TextSpan& span : mSpans) {
        PackedColor color = packColor(span.color);
        for (size_t i = 0; i < span.text.size();)
            mChars.push_back({decodeUtf8(span.text, i), color, 0, 0});
    }

    const RectTransform& r = text.rect();
    const Vec2 min = r.rectMin(), size = r.size();
    const Vec2 room{size.x * s, size.y * s}; // pixels
    const float slack = s;                   // one local unit
    // Fit: wrap at the width; shrink while the block of lines is taller or wider than the rect.
    const int smallest = std::max(1, int(std::ceil(float(nominal) * MIN_TEXT_SHRINK)));
    int pixels = nominal;
    float widest = 0, height = 0;
    bool fits = false;
    for (;;) {
        widest = layout(pixels, room.x);
        height = float(mLines.size() - 1) * mAtlas.lineHeight(pixels) + float(pixels);
        // A rect side of zero or less sets no limit in that direction.
        fits = (room.x <= 0 || widest <= room.x + slack) && (room.y <= 0 || height <= room.y + slack);
        if (fits || pixels <= smallest) break;
        // Drops about a twelfth, at least one pixel, and stops at the smallest size: 40, 37, 34,
        // 32 and so on. Each size needs a new layout because the line breaks may change.
        pixels = std::max(smallest, pixels - std::max(1, pixels / 12));
    }
    // The text is still drawn at the smallest size. The needed extent is divided by s so that it
    // is in local units like the rect.
    if (!fits) mOverflows.push_back({&text, {widest / s, height / s}, size});

    const float lineHeight = mAtlas.lineHeight(pixels);
    const float emHeight = mAtlas.ascent(pixels) + mAtlas.descent(pixels);
    const float blockHeight = float(mLines.size() - 1) * lineHeight + emHeight;
    // Offsets in pixels from the rect's left edge at its vertical centre, y down.
    const Vec2 anchor = toOutput.apply({min.x, min.y + size.y * 0.5f});
    // Holds when the text is upright, unmirrored and equally scaled in both directions; only then
    // can glyph quads be placed straight on output pixels.
    const bool aligned = std::fabs(toOutput.b) < 1e-6f && std::fabs(toOutput.c) < 1e-6f && toOutput.a > 0 &&
                         toOutput.d < 0 && std::fabs(toOutput.a + toOutput.d) < 1e-4f * toOutput.a;
    // Offsets are in pixels with y down, while the transform expects local units with y up, hence
    // the division and the changed sign.
    auto place = [&](float px, float py) { return anchor + toOutput.applyVector({px / s, -py / s}); };
    const int outline = outlined ? std::max(1, int(std::lround(2 * s))) : 0;
    const PackedColor outlineColor =
        packColor(text.outlineColor.withAlpha(text.outlineColor.a * text.color.a));
    mList.setTexture(ATLAS_TEXTURE);
    // Outlines first, so every fill lies above every outline.
    for (int pass = outlined ? 0 : 1; pass < 2; ++pass) {
        const int grow = pass == 0 ? outline : 0;
        for (size_t li = 0; li < mLines.size(); ++li) {
            const Line& line = mLines[li];
            float x = text.align == Text::Align::Left    ? 0
                      : text.align == Text::Align::Right ? room.x - line.width
                                                         : (room.x - line.width) * 0.5f;
            // With ascent 30, descent 10 and line height 48, two lines make a block of 88 and the
            // baselines fall at -14 and 34 around the centre.
            float baseline = -blockHeight * 0.5f + mAtlas.ascent(pixels) + float(li) * lineHeight;
            for (uint32_t k = line.first; k < line.first + line.count; ++k) {
                const Char& ch = mChars[k];
                if (ch.codepoint == ' ' || ch.codepoint == '\n') continue;
                // The glyph is used up before the next request, which may restart the atlas and
                // empty its cache. If that happens, build() sees the new generation and repeats
                // the pass.
                const Glyph* g = mAtlas.glyph(ch.codepoint, pixels, grow);
                if (!g || !g->visible) continue;
                const PackedColor color = pass == 0 ? outlineColor : ch.color;
                Vec2 pos[4];
                if (aligned) {
                    // Whole pixels keep small glyphs crisp.
                    float ox = std::round(anchor.x + x + ch.x), oy = std::round(anchor.y + baseline);
                    pos[0] = {ox + g->x0, oy + g->y0};
                    pos[1] = {ox + g->x1, oy + g->y0};
                    pos[2] = {ox + g->x1, oy + g->y1};
                    pos[3] = {ox + g->x0, oy + g->y1};
                } else {
                    float px = x + ch.x;
                    pos[0] = place(px + g->x0, baseline + g->y0);
                    pos[1] = place(px + g->x1, baseline + g->y0);
                    pos[2] = place(px + g->x1, baseline + g->y1);
                    pos[3] = place(px + g->x0, baseline + g->y1);
                }
                const Vec2 uv[4] = {g->uv0, {g->uv1.x, g->uv0.y}, g->uv1, {g->uv0.x, g->uv1.y}};
                mList.addQuad(pos, uv, color);
            }
        }
    }
}

// ---- effects ----

// A burst from the rect's centre: pieces fly out, shrink and fade over the effect's duration.
void Renderer::drawParticles(const ParticleEffect& effect, const Affine& toOutput) {
    if (!effect.isPlaying() || effect.duration <= 0) return;
    const float t = std::clamp(float(effect.elapsed() / double(effect.duration)), 0.0f, 1.0f);
    const RectTransform& r = effect.rect();
    const Vec2 size = r.size(), centre = r.rectMin() + size * 0.5f;
    const float reach = std::max(size.x, size.y) * 0.6f;
    const float ppu = pixelsPerUnit(toOutput);
    // Fast at first and slowing down: halfway through the time, a piece has made 75 percent of its
    // way.
    const float out = 1 - (1 - t) * (1 - t);
    const Color c = effect.startColor;
    constexpr int PIECES = 14;
    for (int i = 0; i < PIECES; ++i) {
        // Each piece has a fourteenth of the circle and strays by less than 60 percent of it, so
        // the burst is uneven but leaves no large gap.
        float angle = 2 * PI * (float(i) + 0.6f * jitter(i, 1)) / float(PIECES);
        float dist = reach * (0.15f + 0.85f * out) * (0.65f + 0.5f * jitter(i, 2));
        Vec2 at{centre.x + std::cos(angle) * dist, centre.y + std::sin(angle) * dist};
        float half = reach * 0.09f * (1 - 0.5f * t) * (0.7f + 0.6f * jitter(i, 3));
        PackedColor color = packColor(c.withAlpha(c.a * (1 - t * t)));
        if (i % 2 == 0) {
            // A spinning chip.
            float spin = angle + t * 6;
            // v is u turned by 90 degrees, so the four sums of plus or minus u and v are the
            // corners of a square with half side `half`.
            Vec2 u{std::cos(spin) * half, std::sin(spin) * half}, v{-u.y, u.x};
            mLocal.clear();
            mLocal.insert(mLocal.end(), {at + u + v, at - u + v, at - u - v, at + u - v});
        } else {
            ellipseOutline(at, {half, half}, ppu);
        }
        fillLocal(toOutput, color);
    }
}

// The streak behind a moving block: the positions of its last frames, widest and most opaque
// at the block, coloured and faded by the trail's keys (time 0 at the block, 1 at the tail).
void Renderer::drawTrail(const Trail& trail, const Affine& toOutput) {
    TrailState* slot = nullptr;
    TrailState* free = nullptr;
    for (TrailState& st : mTrails) {
        if (st.trail == &trail) {
            slot = &st;
            break;
        }
        // A slot may be reused once its trail has gone undrawn for more than two engine frames.
        // The search goes on after finding one, since the trail's own slot may come later.
        if (!free && (st.trail == nullptr || st.seenFrame + 2 < mEngineFrame)) free = &st;
    }
    if (!slot) {
        // With no slot to spare the trail is skipped for this frame, and one that is not emitting
        // does not claim a slot.
        if (!free || !trail.emitting) return;
        *free = TrailState{};
        free->trail = &trail;
        slot = free;
    }
    slot->seenFrame = mEngineFrame;
    const RectTransform& r = trail.rect();
    const Vec2 size = r.size();
    const Vec2 head = toOutput.apply(r.rectMin() + size * 0.5f);
    // History moves at most once per engine frame, even if the atlas forces a second pass or the
    // same frame is built again.
    if (slot->pushedFrame != mEngineFrame) {
        slot->pushedFrame = mEngineFrame;
        bool moved = slot->count == 0 || (head - slot->points[size_t(slot->count - 1)]).length() > 0.5f;
        if (trail.emitting && moved) {
            if (slot->count == TRAIL_POINTS) {
                // Points run from the oldest at index 0 to the newest, so dropping the tail means
                // shifting the rest down by one.
                std::copy(slot->points.begin() + 1, slot->points.end(), slot->points.begin());
                --slot->count;
            }
            slot->points[size_t(slot->count++)] = head;
        } else if (!trail.emitting && slot->count > 0) {
            std::copy(slot->points.begin() + 1, slot->points.end(), slot->points.begin());
            --slot->count;
        }
    }
    const int n = slot->count;
    // Two points are also the minimum for the division by n - 1 below.
    if (n < 2 || (slot->points[size_t(n - 1)] - slot->points[0]).length() < 1) return;
    const float halfWidth = std::min(size.x, size.y) * 0.42f * pixelsPerUnit(toOutput);
    mWidths.resize(size_t(n));
    mColors.resize(size_t(n));
    for (int k = 0; k < n; ++k) {
        // Five points get the times 1, 0.75, 0.5, 0.25 and 0 from tail to head, and the width
        // falls from full at the head to half at the tail.
        float time = 1 - float(k) / float(n - 1);
        Color c = gradientAt(trail.colorKeys, time, Color::white());
        c.a *= alphaAt(trail.alphaKeys, time);
        mColors[size_t(k)] = packColor(c);
        mWidths[size_t(k)] = halfWidth * (1 - 0.5f * time);
    }
    mList.setTexture(0);
    mList.addRibbon(slot->points.data(), mWidths.data(), mColors.data(), n);
}

// ---- change tracking ----

ClipRect Renderer::boundsOf(const DrawList& list, const Item& item, ClipRect full) {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    const auto& v = list.vertices();
    for (uint32_t i = item.vertexBegin; i < item.vertexEnd; ++i) {
        x0 = std::min(x0, v[i].pos.x), y0 = std::min(y0, v[i].pos.y);
        x1 = std::max(x1, v[i].pos.x), y1 = std::max(y1, v[i].pos.y);
    }
    // Rounds outwards and adds a pixel on each side: 10.3 to 20.6 becomes 9 to 22.
    return ClipRect{std::floor(x0) - 1, std::floor(y0) - 1, std::ceil(x1) + 1, std::ceil(y1) + 1}.intersect(
        full);
}

ClipRect Renderer::previousBounds(size_t first, size_t end) const {
    // After build() the last frame's items are in mItems, drawn from mPrevList.
    ClipRect r;
    for (size_t k = first; k < std::min(end, mItems.size()); ++k)
        r = r.unite(boundsOf(mPrevList, mItems[k], mFull));
    return r;
}

void Renderer::finishItems() {
    mDamageRects.clear();
    auto same = [this](const Item& now, const Item& before) {
        uint32_t n = now.vertexEnd - now.vertexBegin;
        // The counts must match before memcmp, which reads n vertices from both lists.
        if (n != before.vertexEnd - before.vertexBegin ||
            now.indexEnd - now.indexBegin != before.indexEnd - before.indexBegin)
            return false;
        // Same vertices in the same number: the primitives that made them are the same too.
        return std::memcmp(&mList.vertices()[now.vertexBegin], &mPrevList.vertices()[before.vertexBegin],
                           size_t(n) * sizeof(DrawVertex)) == 0;
    };
    // Counts the leading items that are identical in both frames, which is stricter than the walk
    // below: the first difference ends it.
    mUnchanged = 0;
    while (mUnchanged < mItems.size() && mUnchanged < mPrevItems.size() &&
           mItems[mUnchanged].object == mPrevItems[mUnchanged].object &&
           same(mItems[mUnchanged], mPrevItems[mUnchanged]))
        ++mUnchanged;
    auto damageNow = [this](const Item& it) { addDamage(boundsOf(mList, it, mFull)); };
    auto damageBefore = [this](const Item& it) { addDamage(boundsOf(mPrevList, it, mFull)); };
    // Walk both frames in step. An object drawn in only one of them (shown, hidden, moved in
    // the order) damages its own rect; the look-ahead finds where the frames agree again.
    constexpr size_t LOOK_AHEAD = 24;
    size_t i = 0, j = 0;
    while (i < mItems.size() || j < mPrevItems.size()) {
        if (i < mItems.size() && j < mPrevItems.size() && mItems[i].object == mPrevItems[j].object) {
            const Item &now = mItems[i++], &before = mPrevItems[j++];
            if (same(now, before)) continue;
            // Both places need repainting: the new one to show the object and the old one to
            // uncover what lay behind it.
            damageNow(now);
            damageBefore(before);
            continue;
        }
        // One more than the look-ahead stands for "not found", so a real match in the other frame
        // wins the comparison below.
        size_t skipPrev = LOOK_AHEAD + 1, skipNow = LOOK_AHEAD + 1;
        for (size_t k = 1; k <= LOOK_AHEAD && i < mItems.size() && j + k < mPrevItems.size(); ++k)
            if (mPrevItems[j + k].object == mItems[i].object) {
                skipPrev = k;
                break;
            }
        for (size_t k = 1; k <= LOOK_AHEAD && j < mPrevItems.size() && i + k < mItems.size(); ++k)
            if (mItems[i + k].object == mPrevItems[j].object) {
                skipNow = k;
                break;
            }
        // From A B C to A C, C is found one step ahead in the old frame, so B is damaged as gone
        // and C then matches. Each turn advances i or j, so the walk ends.
        if (j < mPrevItems.size() && (i >= mItems.size() || skipPrev <= skipNow))
            damageBefore(mPrevItems[j++]); // gone (or further back)
        else
            damageNow(mItems[i++]); // new (or moved forward)
    }
    mDamage = {};
    for (ClipRect& r : mDamageRects)
        mDamage = mDamage.unite(r);
}

namespace {
float area(ClipRect r) {
    return r.empty() ? 0 : (r.x1 - r.x0) * (r.y1 - r.y0);
}
} // namespace

void Renderer::addDamage(ClipRect r) {
    r = r.intersect(mFull);
    if (r.empty()) return;
    // Join the rect whose union grows least; a join that costs little is taken even while
    // there is room, so overlapping changes make one rect.
    size_t best = mDamageRects.size();
    float bestGrowth = 0;
    for (size_t i = 0; i < mDamageRects.size(); ++i) {
        // Negative when the two overlap. Two 10 by 10 rects side by side give 0 and are joined;
        // with a gap of 10 between them the union is 300, the growth 100 exceeds 25, and they stay
        // apart while there is room.
        float growth = area(mDamageRects[i].unite(r)) - area(mDamageRects[i]) - area(r);
        if (best == mDamageRects.size() || growth < bestGrowth) best = i, bestGrowth = growth;
    }
    if (best < mDamageRects.size() &&
        (bestGrowth <= 0.25f * area(r) || mDamageRects.size() == MAX_DAMAGE_RECTS)) {
        mDamageRects[best] = mDamageRects[best].unite(r);
        // The grown rect may now overlap another: fold those in too.
        for (size_t i = 0; i < mDamageRects.size();) {
            if (i != best && !mDamageRects[i].intersect(mDamageRects[best]).empty()) {
                mDamageRects[best] = mDamageRects[best].unite(mDamageRects[i]);
                // The last rect fills the hole. If that was the grown one, best must follow it to
                // its new index.
                mDamageRects[i] = mDamageRects.back();
                mDamageRects.pop_back();
                if (best == mDamageRects.size()) best = i;
                // The larger rect may now touch one already passed, so the scan starts over; each
                // restart follows a removal, so it ends.
                i = 0;
                continue;
            }
            ++i;
        }
        return;
    }
    mDamageRects.push_back(r);
}

// Reports the texts that did not fit in the last build. It reads through the stored Text pointers,
// so call it while those objects still exist.
std::vector<TextOverflow> Renderer::overflows() const {
    std::vector<TextOverflow> out;
    for (const Overflow& o : mOverflows) {
        std::string path = o.text->gameObject().name();
        // Parents are put in front one by one up to the root, giving a path such as
        // Root/Panel/Title.
        for (const GameObject* p = o.text->gameObject().parent(); p; p = p->parent())
            path = p->name() + "/" + path;
        out.push_back({path, o.text->text, o.needed, o.available});
    }
    return out;
}

} // namespace km
