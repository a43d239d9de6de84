#pragma once
// The ad account's ids, read from the deployment settings. APP_KEY is a credential: it goes to
// the SDK and nowhere else.
#include "platform/settings.h"

#include <string>

namespace km {

struct AdUnitId {
    std::string APP_ID;
    std::string APP_KEY;
    std::string AD_ID_INTERSTITIAL;     // placement A
    std::string AD_ID_NEW_INTERSTITIAL; // placement B, serves every rewarded request
    std::string AD_ID_REWARD;
    std::string AD_ID_BANNER;
    std::string AD_ID_NATIVE;
    bool AD_DEBUG = false;

    static AdUnitId fromSettings(const Settings& settings) {
        AdUnitId ids;
        ids.APP_ID = settings.adAppId;
        ids.APP_KEY = settings.adAppKey;
        ids.AD_ID_INTERSTITIAL = settings.adInterstitial;
        ids.AD_ID_NEW_INTERSTITIAL = settings.adNewInterstitial;
        ids.AD_ID_REWARD = settings.adReward;
        ids.AD_ID_BANNER = settings.adBanner;
        ids.AD_ID_NATIVE = settings.adNative;
        return ids;
    }
};

} // namespace km
