// One shot that resolves a chain of five merges, headless: a 2 lands under a 2, 4, 8 and 16
// stacked from the top of its column, beside a 32. Reports the busiest frame of the shot (the
// goal is under 0.2 ms; the median over the shots, with p99 and the worst) and the heap
// allocations of the whole shot, from the release to the end of the save, counted by the
// global operator new below. The pool has grown before the first timed shot.
#include "CountingNew.h"
#include "audio/SoundMgr.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/MemoryPrefs.h"
#include "engine/Tween.h"
#include "engine/UiAsset.h"
#include "engine/headless/HeadlessDevice.h"
#include "framework/GameConfig.h"
#include "gameplay/Block.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/RegisterGameplay.h"
#include "net/HttpDataManager.h"
#include "platform/log.h"
#include "platform/random.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace km;

class LowestRandom : public RandomSource {
public:
    int range(int lo, int) override { return lo; }
};

struct Scene {
    MemoryPrefs prefs;
    LowestRandom random;
    std::unique_ptr<Engine> engine;
    GamePanel* board = nullptr;

    Scene() {
        Prefs::install(&prefs);
        Random::install(&random);
        Log::setSink(nullptr);
        GameConfig::setDefaultLogDebug(false); // as shipped
        prefs.setInt("FisrtTime", 1);
        // The envelope is not due: the shot ends in the save alone.
        ConfigInfo config;
        config.red_dialog_show = "1000";
        HttpDataManager::saveConfig(config);
        registerGameplayBehaviours();
        engine = std::make_unique<Engine>(std::make_unique<HeadlessDevice>());
        GameObject& canvas = engine->createObject("Canvas");
        canvas.rect().sizeDelta = {1080, 1920};
        canvas.rect().anchoredPosition = {540, 960};
        canvas.addComponent<HitTester>();
        GameManager::Instance()->setEnabled(false);
        SoundMgr::Instance();
        board = UiAssets::instantiate("Prefabs/GamePanel", &canvas)->getComponent<GamePanel>();
        GameManager::Instance()->createNextNum();
        engine->step(1.0 / 60);
    }
    ~Scene() {
        engine.reset();
        Random::install(nullptr);
        Prefs::install(nullptr);
    }

    void setUp() {
        GamePanel::mergeCount = 0;
        board->ReInit();
        board->createBlock(1, 6, 32);
        int row = 6;
        for (int num : {16, 8, 4, 2})
            board->createBlock(2, row--, num);
    }

    bool resting() const {
        if (!board->canClick || board->hasMoving() || engine->tweens().activeCount() != 0) return false;
        for (size_t i = 0; i < board->gameObject().childCount(); ++i)
            if (Block* b = board->gameObject().child(i)->getComponent<Block>(); b && engine->taskCount(b) > 0)
                return false;
        return true;
    }

    std::string picture() const {
        std::string out;
        for (size_t i = 0; i < board->gameObject().childCount(); ++i) {
            GameObject* o = board->gameObject().child(i);
            if (Block* b = o->getComponent<Block>(); b && o->activeSelf())
                out += std::to_string(b->mNum) + "@" + std::to_string(b->row) + "," +
                       std::to_string(b->column) + " ";
        }
        return out;
    }

    // The shot from the release to the end of the save; the slowest frame in ms.
    double playShot(int& frames) {
        const float x = 10 + 212 * 2.5f;
        engine->input().press({x, 400});
        engine->input().release({x, 400});
        double busiest = 0;
        frames = 0;
        do {
            auto start = std::chrono::steady_clock::now();
            engine->step(1.0 / 60);
            busiest = std::max(
                busiest,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ++frames;
        } while ((!resting() || engine->taskCount(board) > 0) && frames < 1000);
        return busiest;
    }
};

void BM_ChainOfFiveMerges(benchmark::State& state) {
    Scene scene;
    int frames = 0;
    scene.setUp();
    scene.playShot(frames); // grows the pool
    if (scene.picture() != "64@6,2 ") {
        state.SkipWithError("the chain did not end in one 64");
        return;
    }
    const size_t pooled = ObjectPoolManager::Instance()->GetPool(Block::POOL_NAME).Pools().size();

    std::vector<double> busiest; // per shot
    long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.setUp();
        state.ResumeTiming();
        long before = km::bench::allocations();
        busiest.push_back(scene.playShot(frames));
        allocations += km::bench::allocations() - before;
    }
    const size_t pooledAfter = ObjectPoolManager::Instance()->GetPool(Block::POOL_NAME).Pools().size();
    if (pooledAfter != pooled) state.SkipWithError("the pool grew during the timed shots");
    if (scene.board->gameObject().childCount() == 0 || frames >= 1000)
        state.SkipWithError("the shot did not settle");
    // The median shot's busiest frame is the figure; the worst one also carries whatever else
    // the machine was doing.
    std::sort(busiest.begin(), busiest.end());
    state.counters["busiest_frame_ms_p50"] = busiest[busiest.size() / 2];
    state.counters["busiest_frame_ms_p99"] = busiest[busiest.size() * 99 / 100];
    state.counters["busiest_frame_ms_max"] = busiest.back();
    state.counters["allocations_per_shot"] = double(allocations) / double(busiest.size());
    state.counters["frames_per_shot"] = frames;
    state.counters["pooled_blocks"] = double(pooledAfter);
}

BENCHMARK(BM_ChainOfFiveMerges)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
