#pragma once
#include <cstdint>
#include <string_view>

namespace km {

// Pop-ups. The text of a value is the view's class name and the name of its asset.
enum class PanelName : std::int32_t {
    RedBagPanel = 0,
    WithDrawPanel = 1,
    LosePanel = 2,
    LeaderboardPanel = 3
};

constexpr std::string_view toString(PanelName name) {
    switch (name) {
    case PanelName::RedBagPanel:
        return "RedBagPanel";
    case PanelName::WithDrawPanel:
        return "WithDrawPanel";
    case PanelName::LosePanel:
        return "LosePanel";
    case PanelName::LeaderboardPanel:
        return "LeaderboardPanel";
    }
    return "";
}

} // namespace km
