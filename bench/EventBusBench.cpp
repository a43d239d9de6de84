// The bus runs on every score and coin change; the queue carries ad callbacks to the main thread.
#include "framework/EventBus.h"
#include "framework/MpscQueue.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

struct Counter {
    void bump() { ++mCount; }
    long mCount = 0;
};

// Four listeners share one event and are registered before timing starts, so an iteration measures
// one post to all four, not the cost of registering.
void BM_PostWithoutArgument(benchmark::State& state) {
    km::EventBus bus;
    Counter counters[4];
    for (auto& counter : counters)
        bus.RegisterEvent(km::EventName::COIN_CHANGE, km::EventCallBack(&counter, &Counter::bump));
    for (auto _ : state)
        bus.PostEvent(km::EventName::COIN_CHANGE);
    benchmark::DoNotOptimize(counters[0].mCount);
}
BENCHMARK(BM_PostWithoutArgument);

void BM_RegisterAndUnregister(benchmark::State& state) {
    km::EventBus bus;
    Counter counter;
    for (auto _ : state) {
        // Both calls build their own callback from the same object and method, so each iteration
        // also times two constructions.
        bus.RegisterEvent(km::EventName::COIN_CHANGE, km::EventCallBack(&counter, &Counter::bump));
        bus.UnRegisterEvent(km::EventName::COIN_CHANGE, km::EventCallBack(&counter, &Counter::bump));
    }
}
BENCHMARK(BM_RegisterAndUnregister);

// One thread pushes and then pops, so this gives the uncontended cost, including wrapping the
// lambda in a std::function and calling it.
void BM_QueuePushPop(benchmark::State& state) {
    km::MpscQueue<std::function<void()>> queue;
    long runs = 0;
    for (auto _ : state) {
        queue.push([&runs] { ++runs; });
        (*queue.tryPop())();
    }
    benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_QueuePushPop);

} // namespace

BENCHMARK_MAIN();
