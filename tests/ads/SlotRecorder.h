#pragma once
// Hooks onto all six slots of a wrapper and writes down each call as "<slot> <args>".
// Read it only after the SDK's drain().
#include "ads/AdWrap.h"

#include <string>
#include <vector>

namespace km::test {

struct SlotRecorder {
    std::vector<std::string> calls;

    void attach(AdWrap& ad) {
        ad.onAdLoadSuccess.add([this](const std::string& id) { calls.push_back("success " + id); });
        ad.onAdLoadError.add(
            [this](const std::string& id, const std::string& code, const std::string& message) {
                calls.push_back("error " + id + " " + code + " " + message);
            });
        ad.onAdLoadShow.add([this](const std::string& id) { calls.push_back("show " + id); });
        ad.onAdLoadClick.add([this](const std::string& id) { calls.push_back("click " + id); });
        ad.onAdLoadClose.add([this](const std::string& id) { calls.push_back("close " + id); });
        ad.onAdLoadReward.add([this](const std::string& id) { calls.push_back("reward " + id); });
    }
};

} // namespace km::test
