#pragma once
// The vibration switch, remembered across launches. The tick itself is the game manager's.
#include "framework/MonoSingleton.h"

#include <string_view>

namespace km {

class ShakeMgr : public MonoSingleton<ShakeMgr> {
public:
    static constexpr const char* CLASS_NAME = "ShakeMgr";
    static constexpr std::string_view KEY_SHAKE = "Shake";

    void awake() override;
    bool IsOpen() const { return mIsOpen; }
    void OpenOrClose(bool bIsOpen);

private:
    bool mIsOpen = true;
};

} // namespace km
