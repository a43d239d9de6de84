#pragma once
// Shared by the ad tests: a running engine with the scripted SDK installed, the test ad ids,
// an in-memory player store and a log that callbacks may write from the SDK's thread.
#include "engine/EngineFixture.h"
#include "engine/MemoryPrefs.h"
#include "framework/ThreadManager.h"
#include "platform/ads.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "sdk/ScriptedAdSdk.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace km::test {

inline const std::string APP_ID = "a0123456789abc";
inline const std::string APP_KEY = "0123456789abcdef0123456789abcdef";
inline const std::string PLACEMENT_A = "b0000000000001";
inline const std::string PLACEMENT_B = "b0000000000002";
inline const std::string PLACEMENT_REWARD = "b0000000000003";
inline const std::string PLACEMENT_BANNER = "b0000000000004";
inline const std::string PLACEMENT_NATIVE = "b0000000000005";

class LockedLogSink : public LogSink {
public:
    void write(LogLevel, std::string_view line) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }
    int count(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return static_cast<int>(std::count(mLines.begin(), mLines.end(), line));
    }
    bool anyContains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::any_of(mLines.begin(), mLines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

// "log>>>>>>:" + tag + ">>>>" + message, as LogUtil::D writes it.
inline std::string tagged(std::string_view tag, const std::string& message) {
    return "log>>>>>>:" + std::string(tag) + ">>>>" + message;
}

class AdEngineTest : public EngineTest {
protected:
    explicit AdEngineTest(ScriptedAdSdk::Mode mode = ScriptedAdSdk::Mode::Manual) : sdk(mode) {}

    void SetUp() override {
        mSavedSettings = Settings::get();
        Settings settings = mSavedSettings;
        settings.adAppId = APP_ID;
        settings.adAppKey = APP_KEY;
        settings.adInterstitial = PLACEMENT_A;
        settings.adNewInterstitial = PLACEMENT_B;
        settings.adReward = PLACEMENT_REWARD;
        settings.adBanner = PLACEMENT_BANNER;
        settings.adNative = PLACEMENT_NATIVE;
        Settings::install(settings);
        Prefs::install(&prefs);
        Log::setSink(&log);
        AdSdk::install(&sdk);
        ThreadManager::Instance();
        settle();
    }

    void TearDown() override {
        settle();
        engine.reset(); // the wrappers go while the SDK they listen to is still there
        AdSdk::install(nullptr);
        Log::setSink(nullptr);
        Prefs::install(nullptr);
        Settings::install(mSavedSettings);
    }

    // Frames of 1/60 s, the SDK ticked with each; then everything in flight is delivered.
    void run(int n) {
        for (int i = 0; i < n; ++i) {
            sdk.tick(1.0 / 60.0);
            engine->step(1.0 / 60.0);
        }
        settle();
    }

    // Until the SDK has delivered everything and the main-thread queue is empty. Steps the
    // engine without ticking the SDK, so no ad fills or closes on its own meanwhile.
    void settle() {
        for (int i = 0; i < 100; ++i) {
            sdk.drain();
            if (ThreadManager::pending() == 0) return;
            engine->step(1.0 / 60.0);
        }
        ADD_FAILURE() << "the main-thread queue does not run dry";
    }

    ScriptedAdSdk sdk;
    MemoryPrefs prefs;
    LockedLogSink log;

private:
    Settings mSavedSettings;
};

} // namespace km::test
