/*
 * Draws a stand-alone ad screen inside the engine: a full-screen card with a countdown or a close
 * button, and a banner along the bottom edge. The constructor builds the whole object tree once,
 * hidden, and keeps handles to the parts that change. update then copies an AdScreen into those
 * parts, switching them on and off instead of rebuilding them. Closing is not handled here:
 * closeHit only tells the caller whether a point lies on the visible close button.
 */
#include "app/AdOverlay.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/Input.h"

#include <algorithm>
#include <cmath>

namespace km {

namespace {

// A child filling its parent's rect, inset by `inset` units on each side.
GameObject& stretched(GameObject& parent, const char* name, float inset = 0) {
    GameObject& o = parent.addChild(name);
    RectTransform& r = o.rect();
    r.anchorMin = {0, 0};
    r.anchorMax = {1, 1};
    // With the anchors at the parent's corners, sizeDelta is added to the parent's size, hence the
    // minus: an inset of 10 in the 120-unit ring gives a fill 100 units wide.
    r.sizeDelta = {-2 * inset, -2 * inset};
    r.anchoredPosition = {0, 0};
    return o;
}

// A child of fixed size, its centre at `anchor` (0..1 of the parent) plus `offset`.
GameObject& placed(GameObject& parent, const char* name, Vec2 anchor, Vec2 size, Vec2 offset = {0, 0}) {
    GameObject& o = parent.addChild(name);
    RectTransform& r = o.rect();
    r.anchorMin = r.anchorMax = anchor;
    r.sizeDelta = size;
    r.anchoredPosition = offset;
    return o;
}

Image& image(GameObject& o, Color color, Image::Shape shape = Image::Shape::Rect) {
    Image& i = o.addComponent<Image>();
    i.color = color;
    i.shape = shape;
    // Images stay out of the engine's raycasts; the close button is tested by its rect in
    // closeHit.
    i.raycastTarget = false;
    return i;
}

Text& text(GameObject& o, const std::string& s, int size, Color color) {
    Text& t = o.addComponent<Text>();
    t.text = s;
    t.fontSize = size;
    t.color = color;
    t.richText = false;
    return t;
}

Color rgb(int hex, float alpha = 1) {
    return {float((hex >> 16) & 0xff) / 255.0f, float((hex >> 8) & 0xff) / 255.0f, float(hex & 0xff) / 255.0f,
            alpha};
}

} // namespace

AdOverlay::AdOverlay(Engine& engine) {
    Vec2 screen = engine.device().screenSize();
    GameObject& root = engine.createObject("HouseAdOverlay");
    root.rect().setSize(screen);
    root.rect().pivot = {0.5f, 0.5f};
    // The pivot is the root's middle, so placing it at half the screen size makes the root cover
    // the screen exactly.
    root.rect().setWorldPosition(screen * 0.5f);
    root.addComponent<DrawOrderGroup>().order = DRAW_ORDER;
    mRoot = &root;

    GameObject& card = stretched(root, "HouseAdCard");
    image(card, rgb(0x000000, 0.88f));
    GameObject& face = placed(card, "HouseAdFace", {0.5f, 0.5f}, {880, 1320});
    image(face, rgb(0xfff4e0), Image::Shape::Rounded);
    GameObject& art = placed(face, "HouseAdArt", {0.5f, 0.62f}, {640, 640});
    image(art, rgb(0xe8503a), Image::Shape::Rounded);
    text(placed(art, "HouseAdArtNumber", {0.5f, 0.5f}, {600, 300}), "2048", 180, Color::white());
    text(placed(face, "HouseAdTitle", {0.5f, 0.26f}, {800, 110}), "Korrimo Merge", 80, rgb(0x5a3418));
    text(placed(face, "HouseAdLine", {0.5f, 0.16f}, {800, 80}), "合成数字 · 领取红包", 52, rgb(0x8a5a30));
    mCardTitle = &text(placed(face, "HouseAdCreative", {0.5f, 0.06f}, {800, 50}), "", 30, rgb(0xa08060));

    // The centre lies 90 units in from the face's top right corner; with a half width of 60, that
    // leaves a 30-unit margin.
    GameObject& ring = placed(face, "HouseAdCountdown", {1, 1}, {120, 120}, {-90, -90});
    image(ring, rgb(0x000000, 0.35f), Image::Shape::Circle);
    GameObject& fill = stretched(ring, "HouseAdCountdownFill", 10);
    mRingFill = &image(fill, rgb(0xffc233), Image::Shape::Circle);
    mRingFill->filled = true;
    mSeconds = &text(stretched(ring, "HouseAdSeconds"), "", 56, Color::white());
    mRing = &ring;

    // Takes the same spot as the countdown; update never has both active.
    GameObject& close = placed(face, "HouseAdClose", {1, 1}, {120, 120}, {-90, -90});
    image(close, rgb(0x333333, 0.85f), Image::Shape::Circle);
    text(stretched(close, "HouseAdCloseMark"), "×", 80, Color::white());
    mClose = &close;
    mCard = &card;

    GameObject& banner = placed(root, "HouseAdBanner", {0.5f, 0}, {screen.x, 100});
    // Pivot on the bottom edge, so a height set later grows the banner upwards from the foot of
    // the screen.
    banner.rect().pivot = {0.5f, 0};
    image(banner, rgb(0x2b2f3a, 0.94f));
    GameObject& badge = placed(banner, "HouseAdBannerBadge", {0, 0.5f}, {120, 76}, {80, 0});
    image(badge, rgb(0xe8503a), Image::Shape::Rounded);
    text(stretched(badge, "HouseAdBannerBadgeNumber"), "2048", 34, Color::white());
    mBannerText = &text(placed(banner, "HouseAdBannerText", {0.5f, 0.5f}, {760, 76}, {40, 0}),
                        "Korrimo Merge · 广告", 44, Color::white());
    mBanner = &banner;

    card.setActive(false);
    banner.setActive(false);
}

AdOverlay::~AdOverlay() {
    // The handle gives null when the root is already destroyed, and the engine itself may be gone
    // before the overlay. Destroying the root takes the card and banner with it.
    if (GameObject* root = mRoot.get(); root && Engine::exists()) root->destroy();
}

void AdOverlay::update(const AdScreen& ads) {
    GameObject* card = mCard.get();
    GameObject* banner = mBanner.get();
    if (!card || !banner) return;
    bool showCard = !ads.fullScreen.empty();
    // The seconds left when a placement first appears become the full ring. An empty placement
    // resets mShownPlacement below, so the same placement shown again later starts a new total.
    if (showCard && ads.fullScreen != mShownPlacement) mCountdownTotal = ads.secondsLeft;
    mShownPlacement = ads.fullScreen;
    card->setActive(showCard);
    if (showCard) {
        // With no seconds left and closing not yet allowed, neither the ring nor the close button
        // shows.
        bool counting = ads.secondsLeft > 0 && !ads.canClose;
        mRing.get()->setActive(counting);
        mClose.get()->setActive(ads.canClose);
        // The share of time left: 2 of 5 seconds fills 0.4 of the ring. A total of zero gives an
        // empty ring instead of a division by zero.
        mRingFill->fillAmount =
            mCountdownTotal > 0 ? float(std::clamp(ads.secondsLeft / mCountdownTotal, 0.0, 1.0)) : 0;
        // Rounded up, so 2.3 seconds reads "3" and the number reaches "0" only when the time is
        // up.
        std::string seconds = std::to_string(int(std::ceil(ads.secondsLeft)));
        if (mSeconds->text != seconds) mSeconds->text = seconds;
        if (mCardTitle->text != ads.title) mCardTitle->text = ads.title;
    }
    banner->setActive(!ads.banner.empty());
    if (!ads.banner.empty()) {
        // Keeps the banner between 40 and 300 units high whatever height is reported.
        float h = std::clamp(ads.bannerHeight, 40.0f, 300.0f);
        if (banner->rect().sizeDelta.y != h) {
            banner->rect().sizeDelta.y = h;
            // The font follows the height: 100 gives 44, the pair the constructor starts with, and
            // 40 gives 17. Change both places together, since a first height of 100 skips this
            // branch.
            mBannerText->fontSize = int(h * 0.44f);
        }
    }
}

bool AdOverlay::closeHit(Vec2 screen) const {
    GameObject* close = mClose.get();
    // During the countdown the close button is inactive, so a touch on its spot is no hit.
    return close && cardShown() && close->activeInHierarchy() && rectContains(*close, screen);
}

bool AdOverlay::cardShown() const {
    GameObject* card = mCard.get();
    // Reads the card's own switch as update last left it; false as well once the card is
    // destroyed.
    return card && card->activeSelf();
}

bool AdOverlay::bannerShown() const {
    GameObject* banner = mBanner.get();
    return banner && banner->activeSelf();
}

} // namespace km
