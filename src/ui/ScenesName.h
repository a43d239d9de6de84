#pragma once
#include <cstdint>
#include <string_view>

namespace km {

// Full-screen views. The text of a value is the view's class name and the name of its asset.
enum class ScenesName : std::int32_t { GameScenes = 0, LoadingScenes = 1 };

constexpr std::string_view toString(ScenesName name) {
    switch (name) {
    case ScenesName::GameScenes:
        return "GameScenes";
    case ScenesName::LoadingScenes:
        return "LoadingScenes";
    }
    return "";
}

} // namespace km
