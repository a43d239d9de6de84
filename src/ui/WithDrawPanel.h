#pragma once
// The balance and four cash-out amounts to pick from. Cash-out itself does not exist in this
// version: the withdraw button only says so (or that the balance does not cover the amount),
// and the history is always empty. Main thread only.
#include "engine/Components.h"
#include "ui/BaseView.h"

#include <array>
#include <string>

namespace km {

class WithDrawPanel : public BaseView<WithDrawPanel> {
public:
    static constexpr const char* CLASS_NAME = "WithDrawPanel";
    // Colour codes inside the amount labels' text.
    static constexpr const char* COLOR_SELECTED = "#0d0905";
    static constexpr const char* COLOR_UNSELECTED = "#f0e5cf";
    static constexpr const char* TIP_NOT_ENOUGH = "余额不足";
    static constexpr const char* TIP_NOT_SUPPORTED = "当前版本暂不支持提现";
    static constexpr const char* TIP_NO_RECORD = "暂无提现记录";

    Text* mCurrentMoney = nullptr;
    GameObject* mToggleGroup = nullptr;
    float money = 0; // yuan; the amount of the toggle last switched on, 0 until one is
    const std::array<std::string, 4> moneys{"100", "200", "300", "500"};

    static const HandlerTable<WithDrawPanel>& handlers();

    void OnStart() override;
    void OnResume() override;
    void OnPause() override {}
    bool isCache() const override { return false; }
    LayerType GetLayerType() const override { return LayerType::PANEL; }

    void DoClose(GameObject* btn);
    void DoWithDrawList(GameObject* btn);
    void DoWithDraw(GameObject* btn);

    void onToggleChanged(Toggle& toggle, bool isOn);
};

} // namespace km
