// Frame costs of the engine core: running tweens, and a steady frame's heap allocations.
#include "CountingNew.h"
#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/Tween.h"
#include "engine/headless/HeadlessDevice.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>

namespace {

using namespace km;

struct Spinner : Behaviour {
    float angle = 0;
    void update() override { angle += float(Time::deltaTime()); }
};

Routine waitAndLoop() {
    for (;;)
        co_await WaitSeconds{0.25};
}

// N objects under a canvas, each with an endless back-and-forth move.
void setUpScene(Engine& engine, int tweens) {
    GameObject& canvas = engine.createObject("Canvas");
    canvas.rect().sizeDelta = {1080, 1920};
    for (int i = 0; i < tweens; ++i) {
        GameObject& o = canvas.addChild("t");
        o.addComponent<Image>();
        Tweens::localMove(o, {float(i), 500}, 0.7f).setEase(Ease::Linear).setLoops(-1, LoopType::Yoyo);
    }
}

void BM_TweenFrame(benchmark::State& state) {
    Engine engine(std::make_unique<HeadlessDevice>());
    int n = int(state.range(0));
    setUpScene(engine, n);
    engine.step(1.0 / 60);
    for (auto _ : state)
        engine.step(1.0 / 60);
    state.counters["ns_per_tween"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["tweens"] = double(n);
}
BENCHMARK(BM_TweenFrame)->Arg(1)->Arg(200)->Arg(1000)->Unit(benchmark::kNanosecond);

// A frame where behaviours update, routines wait, tweens run and nothing new starts.
void BM_SteadyFrameAllocations(benchmark::State& state) {
    Engine engine(std::make_unique<HeadlessDevice>());
    setUpScene(engine, 50);
    GameObject& host = engine.createObject("host");
    for (int i = 0; i < 20; ++i) {
        auto& s = host.addComponent<Spinner>();
        s.startRoutine(waitAndLoop());
    }
    for (int i = 0; i < 120; ++i)
        engine.step(1.0 / 60); // past every first-time start
    long before = km::bench::allocations();
    long frames = 0;
    for (auto _ : state) {
        engine.step(1.0 / 60);
        ++frames;
    }
    state.counters["allocs_per_frame"] = double(km::bench::allocations() - before) / double(frames);
}
BENCHMARK(BM_SteadyFrameAllocations);

} // namespace

BENCHMARK_MAIN();
