#pragma once
// The SDK's initialisation listener. Called on the SDK's thread.
#include "platform/ads.h"

#include <functional>
#include <string>
#include <string_view>

namespace km::Ad {

class AdInitListener : public AdSdkInitListener {
public:
    static constexpr std::string_view TAG = "AdInitListener";

    explicit AdInitListener(std::function<void()> callBack) : callBack(std::move(callBack)) {}

    void initSuccess() override;
    void initFail(const std::string& message) override;

    const std::function<void()> callBack; // run on success only
};

} // namespace km::Ad
