/*
 * Drives coroutine routines and delayed calls on an engine one frame at a time and checks when
 * they resume, when they end and how their errors are reported. The fixture gives each test one
 * object with a plain Behaviour to own the work; routines record the frame number through mark,
 * and the expected counts rest on 60 frames to the second. Work starts through the behaviour or
 * the engine, goes on inside frames(n), and ends by finishing, being stopped, throwing, or losing
 * its object.
 */
#include "engine/Engine.h"

#include "EngineFixture.h"
#include "engine/AssetError.h"
#include "platform/log.h"

#include <functional>
#include <stdexcept>

namespace km::test {
namespace {

struct Host : Behaviour {};

class RoutineTest : public EngineTest {
public:
    // Built after the EngineTest base, so engine already exists; obj must stay ahead of host,
    // which is added to it.
    GameObject& obj = engine->createObject("host");
    Host& host = obj.addComponent<Host>();
    std::vector<uint64_t> marks;
    void mark() { marks.push_back(engine->clock().frameCount); }
};

TEST_F(RoutineTest, WaitsTheRightNumberOfFrames) {
    frames(1);
    // The fixture comes in as a parameter because parameters are copied into the coroutine frame,
    // while captures stay in the lambda object and would dangle if it died before a resume.
    auto routine = [](RoutineTest* t) -> Routine {
        t->mark();
        co_await NextFrame{};
        t->mark();
        co_await WaitSeconds{0.5};
        t->mark();
        co_await WaitRealSeconds{0.25};
        t->mark();
    };
    host.startRoutine(routine(this));
    ASSERT_EQ(marks.size(), 1u); // runs at once up to its first wait
    frames(60);
    // Started in frame 1, resumed in 2, then 0.5 s is 30 frames (2 + 30 = 32) and 0.25 s is 15 (32
    // + 15 = 47).
    EXPECT_EQ(marks, (std::vector<uint64_t>{1, 2, 32, 47}));
}

TEST_F(RoutineTest, GameSecondsFollowTimeScaleRealSecondsDoNot) {
    engine->setTimeScale(0.5);
    auto game = [](RoutineTest* t) -> Routine {
        co_await WaitSeconds{0.5};
        t->mark();
    };
    auto real = [](RoutineTest* t) -> Routine {
        co_await WaitRealSeconds{0.5};
        t->mark();
    };
    host.startRoutine(game(this));
    host.startRoutine(real(this));
    frames(70);
    // Half speed makes 0.5 game seconds last 60 frames, so the real wait, though started second,
    // marks first at 30.
    EXPECT_EQ(marks, (std::vector<uint64_t>{30, 60}));
}

TEST_F(RoutineTest, EndsWithItsBehaviourAndCanBeStopped) {
    auto forever = [](RoutineTest* t) -> Routine {
        for (;;) {
            co_await NextFrame{};
            t->mark();
        }
    };
    TaskHandle h = host.startRoutine(forever(this));
    frames(3);
    EXPECT_EQ(marks.size(), 3u);
    host.stopRoutine(h);
    frames(3);
    EXPECT_EQ(marks.size(), 3u);

    host.startRoutine(forever(this));
    frames(2);
    obj.destroy();
    frames(5);
    // 3 from the stopped routine plus 2 before the destroy.
    EXPECT_EQ(marks.size(), 5u);
}

TEST_F(RoutineTest, DelayedCallRunsOnceAndCancels) {
    int calls = 0;
    TaskHandle keep = host.invokeLater(0.4, [&] { ++calls; });
    TaskHandle drop = host.invokeLater(0.4, [&] { calls += 100; });
    host.cancelInvoke(drop);
    // 0.4 s is 24 frames, so 23 must not fire it and the next one must.
    frames(23);
    EXPECT_EQ(calls, 0);
    frames(1);
    EXPECT_EQ(calls, 1);
    frames(60);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(engine->isRunning(keep));
}

TEST_F(RoutineTest, PendingWorkIsFoundUnderAnObjectWhateverItsState) {
    GameObject& board = engine->createObject("board");
    GameObject& block = board.addChild("block");
    GameObject& deep = block.addChild("deep");
    Host& onDeep = deep.addComponent<Host>();
    auto forever = []() -> Routine {
        for (;;)
            co_await NextFrame{};
    };
    EXPECT_FALSE(engine->hasTaskUnder(board));
    host.startRoutine(forever()); // on another root
    EXPECT_FALSE(engine->hasTaskUnder(board));
    TaskHandle call = onDeep.invokeLater(1.0, [] {});
    EXPECT_TRUE(engine->hasTaskUnder(board));
    EXPECT_TRUE(engine->hasTaskUnder(deep));
    block.setActive(false);
    EXPECT_TRUE(engine->hasTaskUnder(board)) << "an inactive object's call still waits";
    onDeep.cancelInvoke(call);
    EXPECT_FALSE(engine->hasTaskUnder(board));
    onDeep.startRoutine(forever());
    frames(2);
    EXPECT_TRUE(engine->hasTaskUnder(board));
    deep.destroy();
    frames(1);
    EXPECT_FALSE(engine->hasTaskUnder(board)) << "a routine ends with its behaviour";
    // The routine started on host still runs, so the false above is about board's subtree, not an
    // engine without tasks.
    EXPECT_TRUE(engine->hasTaskUnder(obj));
}

} // namespace
} // namespace km::test

namespace km::test {
namespace {

// A routine or delayed call that throws ends alone, with one error line naming its object
// (and the asset that caused it); the other routines and the frame go on.
TEST_F(RoutineTest, AThrowingRoutineOrCallEndsAloneAndIsReported) {
    RecordingLogSink logs;
    Log::setSink(&logs);
    struct Case {
        const char* name;
        std::function<void(Engine&, Host&)> start;
        std::string line;
    };
    const Case cases[] = {
        {"asset error after a wait",
         [](Engine&, Host& h) {
             auto r = []() -> Routine {
                 co_await NextFrame{};
                 throw AssetError("找不到相应的预制体", "Scenes/GameScenes");
             };
             h.startRoutine(r());
         },
         "a routine of host stopped: 找不到相应的预制体 (Scenes/GameScenes)"},
        {"plain error before the first wait",
         [](Engine&, Host& h) {
             auto r = []() -> Routine {
                 throw std::out_of_range("no row");
                 // Never reached, but it makes the lambda a coroutine; without it the throw would
                 // leave r() before startRoutine is called.
                 co_return;
             };
             h.startRoutine(r());
         },
         "a routine of host stopped: no row"},
        {"delayed call", [](Engine& e, Host& h) { e.invokeLater(&h, 0.0, [] { throw 7; }); },
         "a routine of host stopped: an error of unknown type"},
    };
    auto ticking = [](RoutineTest* t) -> Routine {
        for (;;) {
            co_await NextFrame{};
            t->mark();
        }
    };
    host.startRoutine(ticking(this));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.lines.clear();
        marks.clear();
        c.start(*engine, host);
        frames(3);
        ASSERT_EQ(logs.lines.size(), 1u);
        EXPECT_EQ(logs.lines[0].level, LogLevel::Error);
        EXPECT_EQ(logs.lines[0].text, c.line);
        EXPECT_EQ(engine->takeFailure(), c.line);
        // Taking the failure clears it, so the next case starts without one.
        EXPECT_EQ(engine->takeFailure(), "");
        EXPECT_EQ(marks.size(), 3u); // the other routine kept running
    }
    Log::setSink(nullptr);
}

} // namespace
} // namespace km::test
