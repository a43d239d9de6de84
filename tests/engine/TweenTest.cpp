/*
 * Checks tween timing and endings against exact frame numbers. The expectations rest on a step of
 * 1/60 s per frame, so a duration times 60 gives the frame where a tween must finish. Tests create
 * a tween, step with frames(n), then read the target's rect or colour, the completion callbacks
 * and the count of active tweens.
 */
#include "engine/Tween.h"

#include "EngineFixture.h"

namespace km::test {
namespace {

class TweenTest : public EngineTest {
protected:
    // Uses the engine of the base class, which is constructed before this member.
    GameObject& obj = engine->createObject("target");
};

TEST_F(TweenTest, LinearMoveHitsExactValuesAtChosenFrames) {
    Tweens::localMove(obj, {60, 0}, 1.0f).setEase(Ease::Linear);
    frames(15);
    // 60 units over 60 frames is one unit a frame, so 15 frames give 15.
    EXPECT_NEAR(obj.rect().localPosition().x, 15, 1e-3);
    frames(30);
    EXPECT_NEAR(obj.rect().localPosition().x, 45, 1e-3);
    frames(15);
    EXPECT_FLOAT_EQ(obj.rect().localPosition().x, 60);
    // A finished tween leaves the active set without being killed.
    EXPECT_EQ(engine->tweens().activeCount(), 0u);
}

TEST_F(TweenTest, TweenMadeDuringAFrameStartsOnTheNextAndCompletesOnce) {
    int completions = 0;
    int completedAtFrame = -1;
    // Runs its function from start, so the tween is created in the middle of a frame rather than
    // between frames.
    struct Starter : Behaviour {
        std::function<void()> fn;
        void start() override { fn(); }
    };
    auto& s = obj.addComponent<Starter>();
    s.fn = [&] {
        Tweens::scale(obj, 2.0f, 0.4f).setEase(Ease::Linear).onComplete([&] {
            ++completions;
            completedAtFrame = int(engine->clock().frameCount);
        });
    };
    frames(1); // tween made in frame 1
    // Still the initial scale: the frame that made the tween does not advance it.
    EXPECT_FLOAT_EQ(obj.rect().localScale.x, 1.0f);
    frames(30);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completedAtFrame, 1 + 24); // 0.4 s = 24 frames after the frame it was made in
    EXPECT_FLOAT_EQ(obj.rect().localScale.x, 2.0f);
}

TEST_F(TweenTest, OutBackOvershootsThenSettles) {
    // Eased values may pass 1 on the way, so code using them cannot assume a range of 0 to 1.
    EXPECT_GT(evaluateEase(Ease::OutBack, 0.7f), 1.0f);
    EXPECT_FLOAT_EQ(evaluateEase(Ease::OutBack, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(evaluateEase(Ease::OutBack, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(evaluateEase(Ease::Linear, 0.25f), 0.25f);
}

TEST_F(TweenTest, KillDoesNotCompleteAndKillCompleteDoes) {
    int done = 0;
    Tween& t = Tweens::rotate(obj, 90, 1.0f).onComplete([&] { ++done; });
    // After the kill only this handle is asked about the tween; the plain reference t is not
    // touched again.
    TweenRef ref(&t);
    frames(10);
    t.kill();
    frames(100);
    EXPECT_EQ(done, 0);
    // Ten of 60 frames have run, and the kill leaves the rotation where it was instead of jumping
    // to 90.
    EXPECT_LT(obj.rect().rotation, 90);
    EXPECT_FALSE(ref.alive());

    Tween& u = Tweens::rotate(obj, 45, 1.0f).onComplete([&] { ++done; });
    // No frame has run: kill(true) itself sets the end value and calls the completion before
    // returning.
    u.kill(true);
    EXPECT_EQ(done, 1);
    EXPECT_FLOAT_EQ(obj.rect().rotation, 45);
}

TEST_F(TweenTest, DestroyedTargetEndsSilently) {
    int done = 0;
    GameObject& doomed = engine->createObject("doomed");
    Tweens::localMove(doomed, {10, 10}, 0.5f).onComplete([&] { ++done; });
    Image& img = obj.addComponent<Image>();
    Tweens::fade(img, 0, 0.5f).onComplete([&] { ++done; });
    frames(5);
    // Two ways to lose a target: the whole object goes, or only the tweened component while its
    // object lives on. Both tweens are 5 frames into 30.
    doomed.destroy();
    obj.removeComponent(&img);
    frames(60);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(engine->tweens().activeCount(), 0u);
}

TEST_F(TweenTest, SequenceRunsInsertedTweensAtTheirTimes) {
    Image& img = obj.addComponent<Image>();
    std::vector<std::pair<std::string, int>> log;
    // Notes the frame in which each callback fires.
    auto at = [&](std::string what) { log.emplace_back(std::move(what), int(engine->clock().frameCount)); };
    Tween& seq = Tweens::sequence();
    seq.insert(0.0f, Tweens::fade(img, 0, 0.1f).setEase(Ease::Linear).onComplete([&] { at("fade"); }));
    seq.insert(0.1f, Tweens::anchorMoveY(obj, 235, 0.15f).onComplete([&] { at("slide"); }));
    seq.insertCallback(0.3f, [&] { at("callback"); });
    seq.onComplete([&] { at("sequence"); });
    // The latest end counts: the fade ends at 0.1, the slide at 0.1 + 0.15 = 0.25, the callback
    // sits at 0.3.
    EXPECT_FLOAT_EQ(seq.duration(), 0.3f);
    frames(3);
    EXPECT_NEAR(img.color.a, 0.5f, 1e-4); // 3 of the 6 frames of the fade
    // The slide starts at 0.1 s, frame 6, so at frame 3 it has not touched the position.
    EXPECT_FLOAT_EQ(obj.rect().anchoredPosition.y, 0);
    frames(30);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], (std::pair<std::string, int>("fade", 6)));
    // 0.25 s is frame 15.
    EXPECT_EQ(log[1], (std::pair<std::string, int>("slide", 15)));
    // The callback and the sequence's own completion both fall on 0.3 s, frame 18.
    EXPECT_EQ(log[2].second, 18);
    EXPECT_EQ(log[3].second, 18);
    EXPECT_FLOAT_EQ(obj.rect().anchoredPosition.y, 235);
}

TEST_F(TweenTest, YoyoLoopsAndRealTimeIgnoresTimeScale) {
    // Each of the two loops takes 30 frames: out to 100, then back, passing 50 at frame 45.
    Tweens::anchorMoveX(obj, 100, 0.5f).setEase(Ease::Linear).setLoops(2, LoopType::Yoyo);
    frames(30);
    EXPECT_NEAR(obj.rect().anchoredPosition.x, 100, 1e-3);
    frames(15);
    EXPECT_NEAR(obj.rect().anchoredPosition.x, 50, 1e-3);
    frames(15);
    EXPECT_NEAR(obj.rect().anchoredPosition.x, 0, 1e-3);

    GameObject& other = engine->createObject("other");
    // Scaled time stands still from here, so only the tween marked setRealTime can move.
    engine->setTimeScale(0);
    Tweens::anchorMoveX(other, 60, 0.5f).setEase(Ease::Linear).setRealTime();
    Tweens::anchorMoveY(other, 60, 0.5f).setEase(Ease::Linear);
    frames(30);
    EXPECT_FLOAT_EQ(other.rect().anchoredPosition.x, 60);
    EXPECT_FLOAT_EQ(other.rect().anchoredPosition.y, 0);
}

TEST_F(TweenTest, InfiniteLoopKeepsRunningUntilKilled) {
    Tween& t = Tweens::anchorMoveX(obj, 10, 0.1f).setLoops(-1, LoopType::Yoyo);
    // Ten seconds, or 100 legs of 6 frames each.
    frames(600);
    EXPECT_TRUE(t.isActive());
    EXPECT_TRUE(engine->tweens().anyTargeting(&obj));
    t.kill();
    frames(1);
    EXPECT_FALSE(engine->tweens().anyTargeting(&obj));
}

} // namespace
} // namespace km::test
