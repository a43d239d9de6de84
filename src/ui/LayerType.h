#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace km {

// The number is also the layer's draw order: higher is drawn above lower.
enum class LayerType : std::int32_t { SCENES = 50, PANEL = 100, TIP = 150 };

inline constexpr std::array<LayerType, 3> ALL_LAYER_TYPES{LayerType::SCENES, LayerType::PANEL,
                                                          LayerType::TIP};

constexpr std::string_view toString(LayerType type) {
    switch (type) {
    case LayerType::SCENES:
        return "SCENES";
    case LayerType::PANEL:
        return "PANEL";
    case LayerType::TIP:
        return "TIP";
    }
    return "";
}

} // namespace km
