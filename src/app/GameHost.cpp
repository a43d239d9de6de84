#include "app/GameHost.h"

#include "ads/AdManager.h"
#include "analytics/AttributionStarter.h"
#include "analytics/StatisticManager.h"
#include "engine/UiAsset.h"
#include "platform/ads.h"
#include "sdk/StandInAdSdk.h"
#include "economy/RegisterEconomy.h"
#include "gameplay/RegisterGameplay.h"
#include "ui/RegisterUi.h"
#include "engine/native/FileLogSink.h"
#include "engine/native/SqlitePrefs.h"
#include "framework/GameConfig.h"
#include "framework/ThreadManager.h"
#include "gameplay/GameManager.h"
#include "gameplay/ObjectPoolManager.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "sdk/EventLog.h"
#include "sdk/StandInAnalyticsSdk.h"
#include "sdk/StandInAttributionSdk.h"
#include "tables/TemplateMgr.h"

#include <stdexcept>

namespace km {

void registerGameBehaviours() {
    BehaviourRegistry::add<ThreadManager>("ThreadManager");
    BehaviourRegistry::add<MonoHelper>("MonoHelper");
    BehaviourRegistry::add<GameConfig>("GameConfig");
    BehaviourRegistry::add<GameManager>("GameManager");
    BehaviourRegistry::add<ObjectPoolManager>("ObjectPoolManager");
    BehaviourRegistry::add<AdManager>("AdManager");
    BehaviourRegistry::add<AttributionStarter>(AttributionStarter::CLASS_NAME);
    registerGameplayBehaviours();
    registerUiBehaviours();
    registerEconomyBehaviours();
}

GameHost::GameHost(GameOptions options, std::unique_ptr<Device> device) : mOptions(std::move(options)) {
    if (mOptions.dataDir.empty()) throw std::invalid_argument("the game needs a data folder");
    mLog = std::make_unique<FileLogSink>(mOptions.dataDir + "/game.log");
    Log::setSink(mLog.get());

    std::string settingsPath = mOptions.settingsFile.empty() ? Settings::defaultPath() : mOptions.settingsFile;
    Settings settings = Settings::load(settingsPath, Settings{}, &mSettingsError);
    if (!mSettingsError.empty()) Log::error(mSettingsError);
    GameConfig::setDefaultLogDebug(settings.debugLog);
    try {
        StatisticManager::checkAppId(settings);
    } catch (const std::exception& e) {
        Log::error(e.what());
        Log::setSink(nullptr);
        throw;
    }
    Settings::install(std::move(settings));

    if (!mOptions.assetsDir.empty()) Resources::setRoots({mOptions.assetsDir, KORRIMO_GENERATED_ASSET_DIR});
    UiAssets::clearCache();
    TemplateMgr::Instance().clear();

    mPrefs = std::make_unique<SqlitePrefs>(mOptions.dataDir + "/prefs.db");
    Prefs::install(mPrefs.get());
    if (mOptions.seed) Random::seed(*mOptions.seed);

    mEvents = std::make_unique<EventLog>(mOptions.dataDir + "/events.log");
    if (!mEvents->error().empty()) Log::error("event log: " + mEvents->error());
    std::string distinctId = StandInAnalyticsSdk::loadOrCreateDistinctId(mOptions.dataDir + "/distinct_id");
    mAnalytics = std::make_unique<StandInAnalyticsSdk>(*mEvents, distinctId);
    mAttribution = std::make_unique<StandInAttributionSdk>(*mEvents, distinctId);
    AnalyticsSdk::install(mAnalytics.get());
    AttributionSdk::install(mAttribution.get());

    registerGameBehaviours();
    AdSdk::install(mOptions.ads);
    mEngine = std::make_unique<Engine>(std::move(device));
}

GameHost::~GameHost() {
    if (mOptions.ads) mOptions.ads->drain();
    mEngine.reset();
    AdSdk::install(nullptr);
    // The ad listeners went with the engine, so no SDK thread sends any more.
    AnalyticsSdk::install(nullptr);
    AttributionSdk::install(nullptr);
    Prefs::install(nullptr);
    Log::setSink(nullptr);
}

void GameHost::start() {
    if (mStarted) return;
    if (!UiAssets::instantiate("Scenes/Main")) throw std::runtime_error("the first scene Scenes/Main is missing");
    mStarted = true;
}

void GameHost::frame() {
    if (StandInAdSdk* ads = mOptions.ads) {
        ads->tick(mOptions.frameSeconds);
        if (mOptions.synchronousAds) ads->drain();
        if (ads->fullScreenAdShowing()) return;
    }
    mEngine->step(mOptions.frameSeconds);
}

} // namespace km
