/*
 * Logs how SDK initialisation ended and passes a success on to the callback, if there is one.
 */
#include "ads/AdInitListener.h"

#include "framework/LogUtil.h"

namespace km::Ad {

void AdInitListener::initSuccess() {
    LogUtil::D(TAG, "ad init success");
    if (callBack) callBack();
}

void AdInitListener::initFail(const std::string& message) {
    LogUtil::D(TAG, "ad init fail>>>" + message);
}

} // namespace km::Ad
