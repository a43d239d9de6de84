// The UI-asset loader on any text, with every game behaviour registered: the text as an
// asset of its own (so it may name itself as a prefab) and copied under a live engine, then
// destroyed at the end of a frame.
#include "FuzzSupport.h"

#include "app/GameHost.h"
#include "engine/Engine.h"
#include "engine/MemoryPrefs.h"
#include "engine/UiAsset.h"
#include "engine/headless/HeadlessDevice.h"
#include "platform/prefs.h"
#include "platform/resources.h"

#include <memory>

using namespace km;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryPrefs prefs;
    static std::unique_ptr<Engine> engine = [] {
        registerGameBehaviours();
        return std::make_unique<Engine>(std::make_unique<HeadlessDevice>());
    }();
    Prefs::install(&prefs);
    Resources::putMemoryAsset("Prefabs/Fuzz", fuzz::text(data, size));
    UiAssets::clearCache();
    if (GameObject* root = UiAssets::instantiate("Prefabs/Fuzz")) root->destroy();
    engine->step(1.0 / 60.0);
    Resources::clearMemoryAssets();
    return 0;
}
