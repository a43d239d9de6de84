#pragma once
// The toast: a short message that fades in, holds and drifts off, on real time so a slowed
// or paused game does not hold it. Built on first use from its asset under the game screen;
// a new message cuts the running one off.
#include "engine/Tween.h"
#include "framework/MonoSingleton.h"

#include <optional>
#include <string>
#include <string_view>

namespace km {

class Tips : public PrefabSingleton<Tips> {
public:
    static constexpr const char* CLASS_NAME = "Tips";

    Text* text = nullptr; // with an outline
    Image* Bg = nullptr;
    float ShowTime = 0.3f;     // seconds
    float HideTime = 0.5f;     // seconds
    float ContinueTime = 1.0f; // seconds from the start until it leaves
    Vec2 StartPos{0, 0};
    Vec2 EndPos{0, 150};
    TweenRef mSequence; // the running animation

    void bindFields(const FieldBinder& fields) override;
    void Init(std::string_view str);

    // The text of the latest toast, if any; for the script driver.
    static std::optional<std::string> lastText() { return sLastText; }
    static void forgetLastText() { sLastText.reset(); }

private:
    void onFinished();
    std::optional<Color> mOutline; // the asset's outline, taken before the first toast
    static inline std::optional<std::string> sLastText;
};

} // namespace km
