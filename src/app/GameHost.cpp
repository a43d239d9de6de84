/*
 * Installs the front end's services in process-wide slots, builds the engine on them, and then
 * gives frames and player input either to the game or to the full-screen ad that covers it. The
 * constructor wires everything, start() checks the tables and builds the first scene, and frame()
 * drives both from then on. The slots hold plain pointers to services this host owns, so the
 * destructor empties them before those services go.
 */
#include "app/GameHost.h"

#include "ads/AdManager.h"
#include "analytics/AttributionStarter.h"
#include "analytics/StatisticManager.h"
#include "engine/Input.h"
#include "engine/UiAsset.h"
#include "framework/GameConfig.h"
#include "framework/ThreadManager.h"
#include "gameplay/GameManager.h"
#include "gameplay/GameRecorder.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/RegisterGameplay.h"
#include "gameplay/TableCheck.h"
#include "net/AesCbcUtil.h"
#include "net/HttpClient.h"
#include "platform/ads.h"
#include "platform/analytics.h"
#include "platform/attribution.h"
#include "platform/cipher.h"
#include "platform/deviceid.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "platform/settings.h"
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
    BehaviourRegistry::add<AttributionStarter>(AttributionStarter::CLASS_NAME);
    registerGameplayBehaviours();
    registerUiBehaviours();
}

GameHost::GameHost(GameOptions options, GameServices services)
    : mOptions(std::move(options)), mServices(std::move(services)) {
    // Both required services are checked before any process-wide slot is touched, so these two
    // throws leave nothing to undo.
    if (!mServices.device) throw std::invalid_argument("the game needs a device");
    if (!mServices.prefs) throw std::invalid_argument("the game needs a preferences store");
    Log::setSink(mServices.log.get());

    std::string settingsPath =
        mOptions.settingsFile.empty() ? Settings::defaultPath() : mOptions.settingsFile;
    // A settings file that cannot be used does not stop the boot: the reason is kept and logged,
    // and the game goes on with what load() returned.
    Settings settings = Settings::load(settingsPath, Settings{}, &mSettingsError);
    if (!mSettingsError.empty()) Log::error(mSettingsError);
    // The server holds the same key and IV; a wrong form would only show as failed calls.
    if (std::string bad = AesCbcUtil::checkSettings(settings.cipherKey, settings.cipherIv); !bad.empty()) {
        Log::setSink(nullptr); // the sink goes with this half-built host
        throw std::invalid_argument("settings " + settingsPath + ": " + bad);
    }
    // The option wins over the environment variable, which is read only when the option is empty.
    if (mOptions.serverUrl.empty())
        if (const char* env = std::getenv("KORRIMO_SERVER")) mOptions.serverUrl = env;
    if (!mOptions.serverUrl.empty()) settings.baseUrlRelease = settings.baseUrlTest = mOptions.serverUrl;
    GameConfig::setDefaultLogDebug(settings.debugLog);
    try {
        StatisticManager::checkAppId(settings);
    } catch (const std::exception& e) {
        // A constructor that throws gets no destructor call, so the sink must be detached by hand,
        // after the message has gone through it.
        Log::error(e.what());
        Log::setSink(nullptr);
        throw;
    }
    // Installed only after both checks have passed; `settings` is moved from here on and must not
    // be read below.
    Settings::install(std::move(settings));

    if (!mOptions.assetsDir.empty()) Resources::setRoots({mOptions.assetsDir, KORRIMO_GENERATED_ASSET_DIR});
    // Emptied after the roots are set, so that whatever loads next comes from this host's folder
    // and not from an earlier host's.
    if (!mOptions.keepLoadedAssets) {
        UiAssets::clearCache();
        TemplateMgr::Instance().clear();
    }

    Prefs::install(mServices.prefs.get());
    if (mOptions.seed) Random::seed(*mOptions.seed);
    GameRecorder::setNextLocalSeed(mOptions.seed);

    // The device is asked now because it moves into the engine below, which leaves
    // mServices.device null.
    DeviceId::install(mServices.deviceId.empty() ? mServices.device->uniqueIdentifier() : mServices.deviceId);
    Cipher::install(mServices.cipher.get());
    Http::install(mOptions.network ? mServices.http.get() : nullptr);
    AnalyticsSdk::install(mServices.analytics.get());
    AttributionSdk::install(mServices.attribution.get());

    registerGameBehaviours();
    AdSdk::install(mServices.ads);
    mEngine = std::make_unique<Engine>(std::move(mServices.device));
    // frame() calls adScreen without a check whenever an overlay exists, so the overlay must not
    // be built without it.
    if (mOptions.adOverlay && mServices.adScreen) mOverlay = std::make_unique<AdOverlay>(*mEngine);
}

GameHost::~GameHost() {
    if (mServices.adsFinish) mServices.adsFinish();
    // The overlay was built on the engine and goes before it. The slots are emptied after the
    // engine, since its objects may still use a service while they are torn down, and the log
    // comes last.
    mOverlay.reset();
    mEngine.reset();
    Http::install(nullptr);
    Cipher::install(nullptr);
    AdSdk::install(nullptr);
    // The ad listeners went with the engine, so no SDK thread sends any more.
    AnalyticsSdk::install(nullptr);
    AttributionSdk::install(nullptr);
    Prefs::install(nullptr);
    Log::setSink(nullptr);
}

// A second call does nothing. After a throw mStarted is still false, so a later call runs the
// checks again.
void GameHost::start() {
    if (mStarted) return;
    if (std::vector<std::string> problems = TableCheck::problems(TemplateMgr::Instance());
        !problems.empty()) {
        for (const std::string& p : problems)
            Log::error(p);
        // Three problems give the first one's text followed by " (and 2 more in the log)".
        std::string more =
            problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more in the log)" : "";
        throw std::runtime_error(problems.front() + more);
    }
    TableCheck::logDoubts(TemplateMgr::Instance());
    if (!UiAssets::instantiate("Scenes/Main"))
        throw std::runtime_error("the first scene Scenes/Main is missing");
    mStarted = true;
}

void GameHost::frame(double seconds) {
    // The ad hook runs first and its answer decides whether the engine steps; with no hook the
    // engine steps every frame.
    if (!mServices.adFrame || !mServices.adFrame(seconds)) mEngine->step(seconds);
    if (mOverlay) mOverlay->update(mServices.adScreen());
    if (mServices.afterFrame) mServices.afterFrame(seconds);
    // One commit and one log write at the end of every frame, whatever the frame wrote.
    mServices.prefs->commit();
    // Commit and flush come before the failure check, so a frame that ends in a throw still has
    // its writes stored.
    if (mServices.log) mServices.log->flush();
    // A routine that failed left its work half done (a screen not opened, a shot not
    // settled): stop with its one line rather than play on in that state.
    if (std::string failure = mEngine->takeFailure(); !failure.empty()) throw std::runtime_error(failure);
}

// Asked afresh on every call and never cached, so the first event after a close already reaches
// the game.
bool GameHost::adCovers() const {
    return mServices.adScreen && !mServices.adScreen().fullScreen.empty();
}

void GameHost::press(Vec2 screen) {
    if (!adCovers()) mEngine->input().press(screen);
}

void GameHost::press(Vec2 screen, uint64_t seenFrame) {
    if (!adCovers()) mEngine->input().press(screen, seenFrame);
}

void GameHost::move(Vec2 screen) {
    if (!adCovers()) mEngine->input().move(screen);
}

// The card closes on the release, and only with an overlay to test the point against; a host
// without one can close it through key() alone.
void GameHost::release(Vec2 screen) {
    if (!adCovers())
        mEngine->input().release(screen);
    else if (mOverlay && mOverlay->closeHit(screen) && mServices.adClose)
        mServices.adClose();
}

// Under an ad every key but Back is dropped, and Back reports what adClose answered.
bool GameHost::key(KeyAction action, int column) {
    if (!adCovers()) return performKey(*mEngine, action, column);
    return action == KeyAction::Back && mServices.adClose && mServices.adClose();
}

} // namespace km
