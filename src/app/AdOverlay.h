#pragma once
// The house ads as scene objects above everything else, so every renderer draws them: a
// full-screen card with a countdown ring and, once the countdown has run out, a close
// button; a banner strip along the bottom. Fed each frame from the ad SDK's state. Takes no
// pointer itself: the front end asks closeHit() while a card shows, because the game (and
// its input) does not advance under a full-screen ad.
#include "engine/Math.h"
#include "engine/Object.h"

#include <string>

namespace km {

class Engine;
class GameObject;
class Image;
class Text;

struct AdScreen {
    std::string fullScreen; // placement of the card on screen, or empty
    std::string title;      // of the creative on the card
    double secondsLeft = 0; // of its countdown
    bool canClose = false;
    std::string banner;       // placement in the bottom strip, or empty
    float bannerHeight = 100; // screen pixels, as the game asked for it when loading
};

class AdOverlay {
public:
    static constexpr int DRAW_ORDER = 32000; // above every view and toast

    explicit AdOverlay(Engine& engine);
    ~AdOverlay();
    AdOverlay(const AdOverlay&) = delete;
    AdOverlay& operator=(const AdOverlay&) = delete;

    void update(const AdScreen& ads);
    // True when a screen point falls on the close button of a card that can close.
    bool closeHit(Vec2 screen) const;
    bool cardShown() const;
    bool bannerShown() const;

private:
    Weak<GameObject> mRoot, mCard, mBanner, mClose, mRing;
    Image* mRingFill = nullptr;
    Text* mSeconds = nullptr;
    Text* mCardTitle = nullptr;
    Text* mBannerText = nullptr;
    std::string mShownPlacement;
    double mCountdownTotal = 0;
};

} // namespace km
