#include "app/GameHost.h"

#include "ads/AdManager.h"
#include "economy/RegisterEconomy.h"
#include "engine/UiAsset.h"
#include "engine/native/CurlHttp.h"
#include "engine/native/FileLogSink.h"
#include "engine/native/NativeDeviceId.h"
#include "engine/native/OpenSslCipher.h"
#include "engine/native/SqlitePrefs.h"
#include "framework/GameConfig.h"
#include "framework/ThreadManager.h"
#include "gameplay/GameManager.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/RegisterGameplay.h"
#include "net/AesCbcUtil.h"
#include "net/HttpClient.h"
#include "platform/ads.h"
#include "platform/cipher.h"
#include "platform/deviceid.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "sdk/StandInAdSdk.h"
#include "tables/TemplateMgr.h"
#include "ui/RegisterUi.h"

#include <cstdlib>
#include <stdexcept>

namespace km {

void registerGameBehaviours() {
    BehaviourRegistry::add<ThreadManager>("ThreadManager");
    BehaviourRegistry::add<MonoHelper>("MonoHelper");
    BehaviourRegistry::add<GameConfig>("GameConfig");
    BehaviourRegistry::add<GameManager>("GameManager");
    BehaviourRegistry::add<ObjectPoolManager>("ObjectPoolManager");
    BehaviourRegistry::add<AdManager>("AdManager");
    BehaviourRegistry::add<HttpClient>("HttpClient");
    registerGameplayBehaviours();
    registerUiBehaviours();
    registerEconomyBehaviours();
}

GameHost::GameHost(GameOptions options, std::unique_ptr<Device> device) : mOptions(std::move(options)) {
    if (mOptions.dataDir.empty()) throw std::invalid_argument("the game needs a data folder");
    mLog = std::make_unique<FileLogSink>(mOptions.dataDir + "/game.log");
    Log::setSink(mLog.get());

    std::string settingsPath =
        mOptions.settingsFile.empty() ? Settings::defaultPath() : mOptions.settingsFile;
    Settings settings = Settings::load(settingsPath, Settings{}, &mSettingsError);
    if (!mSettingsError.empty()) Log::error(mSettingsError);
    // The server holds the same key and IV; a wrong form would only show as failed calls.
    if (std::string bad = AesCbcUtil::checkSettings(settings.cipherKey, settings.cipherIv); !bad.empty()) {
        Log::setSink(nullptr); // the sink goes with this half-built host
        throw std::invalid_argument("settings " + settingsPath + ": " + bad);
    }
    if (mOptions.serverUrl.empty())
        if (const char* env = std::getenv("KORRIMO_SERVER")) mOptions.serverUrl = env;
    if (!mOptions.serverUrl.empty()) settings.baseUrlRelease = settings.baseUrlTest = mOptions.serverUrl;
    GameConfig::setDefaultLogDebug(settings.debugLog);
    Settings::install(std::move(settings));

    if (!mOptions.assetsDir.empty()) Resources::setRoots({mOptions.assetsDir, KORRIMO_GENERATED_ASSET_DIR});
    UiAssets::clearCache();
    TemplateMgr::Instance().clear();

    mPrefs = std::make_unique<SqlitePrefs>(mOptions.dataDir + "/prefs.db");
    Prefs::install(mPrefs.get());
    if (mOptions.seed) Random::seed(*mOptions.seed);

    DeviceId::install(loadOrCreateDeviceId(mOptions.dataDir));
    mCipher = std::make_unique<OpenSslCipher>();
    Cipher::install(mCipher.get());
    if (mOptions.network) mHttp = std::make_unique<CurlHttp>();
    Http::install(mHttp.get());

    registerGameBehaviours();
    AdSdk::install(mOptions.ads);
    mEngine = std::make_unique<Engine>(std::move(device));
}

GameHost::~GameHost() {
    if (mOptions.ads) mOptions.ads->drain();
    mEngine.reset();
    Http::install(nullptr);
    Cipher::install(nullptr);
    AdSdk::install(nullptr);
    Prefs::install(nullptr);
    Log::setSink(nullptr);
}

void GameHost::start() {
    if (mStarted) return;
    if (!UiAssets::instantiate("Scenes/Main"))
        throw std::runtime_error("the first scene Scenes/Main is missing");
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
