/*
 * Pins down how EventBus registers, removes and calls listeners, and how Singleton builds and
 * resets its instance. Widgets append a line to a shared call list when a listener runs, so a test
 * reads order, arguments and omissions from that one list. An event takes its kind, the list of
 * argument types, from its listeners; a mismatch raises an EventBusError that leaves the
 * registered listeners in place. A second fixture changes the bus from inside a running post,
 * which works on the listeners as they were when it began. Most tests use a bus of their own, and
 * the last one uses the shared instance.
 */
#include "framework/EventBus.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace km {

// Stands in for a table row posted to the block previews.
struct FakeBlockTemplate {
    // Shows up in the call list after the widget's name: a block with 64 posted to the ready
    // widget is recorded as "ready:64".
    int mNum = 0;
};

namespace {

using Calls = std::vector<std::string>;

// A HUD widget as the game writes them: listeners built from `this` and a member function.
class Widget {
public:
    // Keeps a reference to the call list, so the list must outlive the widget. In the fixture it
    // is declared before the widgets and is therefore destroyed after them.
    Widget(std::string name, Calls& calls) : mName(std::move(name)), mCalls(calls) {}

    void refresh() { mCalls.push_back(mName); }
    void other() { mCalls.push_back(mName + ".other"); }
    void showBlock(const FakeBlockTemplate& block) {
        mCalls.push_back(mName + ":" + std::to_string(block.mNum));
    }
    void showPair(std::string text, int number) {
        mCalls.push_back(mName + ":" + text + std::to_string(number));
    }
    void showNumber(int number) { mCalls.push_back(mName + ":" + std::to_string(number)); }

    std::string mName;
    Calls& mCalls;
};

// Inherits refresh without overriding it, so a test can check that a listener is matched whether
// the handler is named through the base or the derived class.
class DerivedWidget : public Widget {
public:
    using Widget::Widget;
};

class EventBusTest : public ::testing::Test {
protected:
    void SetUp() override { Log::setSink(&mLog); }
    // The log keeps a pointer to mLog, a member of the fixture, so it must be cleared before the
    // fixture is destroyed.
    void TearDown() override { Log::setSink(nullptr); }

    // The exception's message; fails the test when nothing or something else is thrown.
    static std::string errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const EventBusError& error) {
            return error.what();
        }
        // A fatal FAIL() cannot be used in a function that returns a value. The test goes on, and
        // the empty string then fails the caller's comparison with the expected message too.
        ADD_FAILURE() << "expected an EventBusError";
        return {};
    }

    // A separate bus for each test rather than the shared instance, so listeners and kinds do not
    // carry over from one test to the next.
    EventBus mBus;
    RecordingLogSink mLog;
    Calls mCalls;
    Widget mCoin{"coin", mCalls};
    Widget mScore{"score", mCalls};
    Widget mReady{"ready", mCalls};
};

TEST_F(EventBusTest, PostWithoutListenersDoesNothing) {
    // With no listeners an event has no kind, so a post with any arguments is accepted. It does
    // not even log, unlike removing a listener from such an event.
    mBus.PostEvent(EventName::COIN_CHANGE);
    mBus.PostEvent(EventName::BLOCK_READY, FakeBlockTemplate{4});
    mBus.PostEvent(EventName::BLOCK_RESERVE, std::string("x"), 1);
    EXPECT_EQ(mBus.listenerCount(EventName::COIN_CHANGE), 0u);
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(EventBusTest, ListenersAreCalledInRegistrationOrderWithTheArguments) {
    // Score registers before coin, the reverse of their order in the fixture, so the expected list
    // can only come from the order of registration.
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mScore, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.RegisterEvent(EventName::BLOCK_READY, EventCallBack(&mReady, &Widget::showBlock));
    mBus.RegisterEvent(EventName::BLOCK_RESERVE, EventCallBack(&mCoin, &Widget::showPair));

    mBus.PostEvent(EventName::COIN_CHANGE);
    // The handler takes a const reference while the post passes a temporary value; both count as
    // the same kind, FakeBlockTemplate.
    mBus.PostEvent(EventName::BLOCK_READY, FakeBlockTemplate{64});
    mBus.PostEvent(EventName::BLOCK_RESERVE, std::string("n="), 7);

    EXPECT_EQ(mCalls, (Calls{"score", "coin", "ready:64", "coin:n=7"}));
}

TEST_F(EventBusTest, KindNamesAreReadable) {
    EXPECT_EQ(*EventKind::of<>().name, "EventCallBack");
    // FakeBlockTemplate is declared in km, and that prefix is left out of the name. These names
    // end up in the error messages checked below.
    EXPECT_EQ(*EventKind::of<FakeBlockTemplate>().name, "EventCallBack<FakeBlockTemplate>");
    EXPECT_EQ(*EventKind::of<int>().name, "EventCallBack<int>");
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    EXPECT_EQ((*EventKind::of<std::string, int>().name), "EventCallBack<string, int>");
    // A template argument list keeps its commas and every namespace but ours.
    EXPECT_EQ((*EventKind::of<std::pair<int, FakeBlockTemplate>, bool>().name),
              "EventCallBack<std::pair<int, FakeBlockTemplate>, bool>");
}

TEST_F(EventBusTest, RegisteringAnotherKindFailsNamingBothAndKeepsTheListeners) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    // The message names the rejected kind first and the existing one second. The second attempt
    // differs in both the number and the types of arguments and fails in the same way.
    EXPECT_EQ(errorOf([&] {
                  mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mReady, &Widget::showBlock));
              }),
              "添加事件监听的类EventCallBack<FakeBlockTemplate>和已存在的事件类型EventCallBack不一致)");
    EXPECT_EQ(errorOf([&] {
                  mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::showPair));
              }),
              "添加事件监听的类EventCallBack<string, int>和已存在的事件类型EventCallBack不一致)");

    // The kind is checked before the listener is added: after two failed attempts the event still
    // has its one listener, and a post still reaches it.
    EXPECT_EQ(mBus.listenerCount(EventName::COIN_CHANGE), 1u);
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"coin"}));
}

TEST_F(EventBusTest, PostOfTheWrongKindFailsAndCallsNobody) {
    mBus.RegisterEvent(EventName::BLOCK_READY, EventCallBack(&mReady, &Widget::showBlock));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.RegisterEvent(EventName::MONEY_CHANGE, EventCallBack(&mCoin, &Widget::showNumber));
    mBus.RegisterEvent(EventName::BLOCK_RESERVE, EventCallBack(&mCoin, &Widget::showPair));

    // Argument types must match exactly in type, number and order. No conversion is made, so a
    // long does not reach int listeners even though 5L would fit.
    const std::vector<std::pair<const char*, std::function<void()>>> wrongPosts = {
        {"block event without argument", [&] { mBus.PostEvent(EventName::BLOCK_READY); }},
        {"coin event with an argument",
         [&] { mBus.PostEvent(EventName::COIN_CHANGE, FakeBlockTemplate{2}); }},
        {"int listeners, long argument", [&] { mBus.PostEvent(EventName::MONEY_CHANGE, 5L); }},
        {"int listeners, two arguments", [&] { mBus.PostEvent(EventName::MONEY_CHANGE, 5, 6); }},
        {"pair listeners, swapped types",
         [&] { mBus.PostEvent(EventName::BLOCK_RESERVE, 1, std::string("a")); }},
        {"pair listeners, one argument", [&] { mBus.PostEvent(EventName::BLOCK_RESERVE, std::string("a")); }},
    };
    for (const auto& [what, post] : wrongPosts) {
        SCOPED_TRACE(what);
        EXPECT_EQ(errorOf(post), "广播事件类型错误");
    }
    // Checked once after the loop: since the list is still empty, none of the failed posts called
    // a listener before throwing.
    EXPECT_TRUE(mCalls.empty());
}

// The bus does not merge equal listeners: two registrations mean two calls, and one removal takes
// away just one of them.
TEST_F(EventBusTest, DuplicateRegistrationIsCalledTwiceAndRemovedOneAtATime) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"coin", "coin"}));

    mCalls.clear();
    // The listener passed here is a new object. It matches because its owner and handler are
    // equal, so callers need not keep the one they registered.
    mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"coin"}));
}

TEST_F(EventBusTest, UnregisterRemovesTheLastEqualListener) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mScore, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mScore, &Widget::other));

    mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.PostEvent(EventName::COIN_CHANGE);
    // Removing the first match instead would give score, coin, score.other. Coin still leading the
    // list shows that the later of the two equal listeners went.
    EXPECT_EQ(mCalls, (Calls{"coin", "score", "score.other"}));
}

TEST_F(EventBusTest, ListenersMatchOnlyWithTheSameOwnerAndHandler) {
    DerivedWidget derived{"derived", mCalls};
    // Builds a listener from an explicit owner and id plus a function. Functions cannot be
    // compared with one another, so the owner and id alone decide whether two such listeners
    // match.
    const auto tagged = [&](const void* owner, std::uintptr_t id) {
        return EventCallBack<>(owner, id, [this, id] { mCalls.push_back("id" + std::to_string(id)); });
    };
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&derived, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, tagged(&mCoin, 1));

    // These have the right kind but differ from the registered listeners in either owner or
    // handler. Removing one throws nothing and leaves the count at 3.
    const std::vector<std::pair<const char*, EventCallBack<>>> strangers = {
        {"same handler, other owner", EventCallBack(&mScore, &Widget::refresh)},
        {"same owner, other handler", EventCallBack(&mCoin, &Widget::other)},
        {"same owner, other handler id", tagged(&mCoin, 2)},
        {"same handler id, other owner", tagged(&mScore, 1)},
    };
    for (const auto& [what, stranger] : strangers) {
        SCOPED_TRACE(what);
        mBus.UnRegisterEvent(EventName::COIN_CHANGE, stranger);
        EXPECT_EQ(mBus.listenerCount(EventName::COIN_CHANGE), 3u);
    }
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"coin", "derived", "id1"}));

    // A fresh listener with a new function but the same owner and id still matches.
    mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack<>(&mCoin, 1, [] {}));
    // &DerivedWidget::refresh names the function inherited from Widget, so it equals the handler
    // registered above as &Widget::refresh. Only coin is left after this.
    mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack(&derived, &DerivedWidget::refresh));
    mCalls.clear();
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"coin"}));
}

TEST_F(EventBusTest, AfterTheLastListenerGoesAnotherKindMayRegister) {
    mBus.RegisterEvent(EventName::BLOCK_READY, EventCallBack(&mCoin, &Widget::refresh));
    // Removing the last listener drops the event's entry and its kind with it. If the kind stayed
    // behind, registering showBlock below would be refused as a mismatch.
    mBus.UnRegisterEvent(EventName::BLOCK_READY, EventCallBack(&mCoin, &Widget::refresh));
    EXPECT_EQ(mBus.listenerCount(EventName::BLOCK_READY), 0u);
    mBus.PostEvent(EventName::BLOCK_READY); // no entry any more: nobody to call, no kind to mismatch

    mBus.RegisterEvent(EventName::BLOCK_READY, EventCallBack(&mReady, &Widget::showBlock));
    mBus.PostEvent(EventName::BLOCK_READY, FakeBlockTemplate{8});
    EXPECT_EQ(mCalls, (Calls{"ready:8"}));
}

TEST_F(EventBusTest, UnregisterFromAnEventNobodyRegisteredOnlyWarns) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    // HAND_CHANGE has no entry, which gives a warning instead of an exception. An entry of another
    // kind throws, as the next test shows, and one of the right kind without a matching listener
    // throws nothing.
    mBus.UnRegisterEvent(EventName::HAND_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    ASSERT_EQ(mLog.lines.size(), 1u);
    EXPECT_EQ(mLog.lines[0].level, LogLevel::Warning);
    EXPECT_EQ(mLog.lines[0].text, "没有相应的事件需要移除");
    EXPECT_EQ(mBus.listenerCount(EventName::HAND_CHANGE), 0u);
    EXPECT_EQ(mBus.listenerCount(EventName::COIN_CHANGE), 1u);
}

TEST_F(EventBusTest, UnregisterOfAnotherKindFailsAndKeepsTheEntry) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    EXPECT_EQ(errorOf([&] {
                  mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::showNumber));
              }),
              "要移除的事件类型EventCallBack<int>和已存在的事件类型EventCallBack不一致");

    // The refused removal must not touch the entry, so the original listener is still called.
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"coin"}));
}

// Listeners that change the bus while they are being called.
class EventBusDuringPostTest : public EventBusTest {
public:
    // The listeners are public because TEST_F bodies belong to classes derived from this one and
    // name them through the base, which C++ does not allow for protected members.
    void unregisterSelf() {
        mCalls.push_back("self");
        // The test registers this listener with the `this` of its derived class. It is the same
        // object at the same address, so the owner matches here.
        mBus.UnRegisterEvent(EventName::COIN_CHANGE,
                             EventCallBack(this, &EventBusDuringPostTest::unregisterSelf));
    }
    void registerScore() {
        mCalls.push_back("adder");
        // Equal listeners are not merged, so without the flag every post would add one more score
        // listener.
        if (!mAdded) mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mScore, &Widget::refresh));
        mAdded = true;
    }
    void unregisterCoin() {
        mCalls.push_back("remover");
        mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    }
    // Empties the event, then gives it another kind, while the post still walks the old list.
    void replaceKind() {
        mCalls.push_back("replacer");
        // Both listeners must go before the new one is registered. While one of them is left the
        // event keeps its kind without arguments, and registering showNumber would throw in the
        // middle of the post.
        mBus.UnRegisterEvent(EventName::COIN_CHANGE,
                             EventCallBack(this, &EventBusDuringPostTest::replaceKind));
        mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
        mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mReady, &Widget::showNumber));
    }
    void throwing() {
        // Recorded before the throw, so the call list shows that the listener was reached.
        mCalls.push_back("thrower");
        throw std::runtime_error("listener failed");
    }

protected:
    bool mAdded = false;
};

TEST_F(EventBusDuringPostTest, SelfUnregisterTakesEffectFromTheNextPost) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(this, &EventBusDuringPostTest::unregisterSelf));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    mBus.PostEvent(EventName::COIN_CHANGE);
    mBus.PostEvent(EventName::COIN_CHANGE);
    // The first post gives self and coin, the second only coin. Removing itself must not make the
    // running post skip the listener behind it.
    EXPECT_EQ(mCalls, (Calls{"self", "coin", "coin"}));
}

TEST_F(EventBusDuringPostTest, ListenerRegisteredDuringAPostIsFirstCalledByTheNext) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(this, &EventBusDuringPostTest::registerScore));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    mBus.PostEvent(EventName::COIN_CHANGE);
    // Score is already registered at this point, but the running post does not pick it up.
    EXPECT_EQ(mCalls, (Calls{"adder", "coin"}));
    mCalls.clear();
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"adder", "coin", "score"}));
}

TEST_F(EventBusDuringPostTest, ListenerRemovedByAnotherIsStillCalledByThatPost) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(this, &EventBusDuringPostTest::unregisterCoin));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mScore, &Widget::refresh));

    mBus.PostEvent(EventName::COIN_CHANGE);
    // Coin was removed before its turn, yet this post still calls it. An object that unregisters
    // during a post can therefore still be called by that post and must stay alive until it ends.
    EXPECT_EQ(mCalls, (Calls{"remover", "coin", "score"}));
    mCalls.clear();
    mBus.PostEvent(EventName::COIN_CHANGE);
    // The remover runs again and finds no coin listener left, which is harmless because the event
    // still has an entry of the right kind.
    EXPECT_EQ(mCalls, (Calls{"remover", "score"}));
}

TEST_F(EventBusDuringPostTest, EventEmptiedAndRetypedDuringAPost) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(this, &EventBusDuringPostTest::replaceKind));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    mBus.PostEvent(EventName::COIN_CHANGE);
    // Coin comes from the old list although it is no longer registered, and ready does not run,
    // since it joined during the post.
    EXPECT_EQ(mCalls, (Calls{"replacer", "coin"}));

    mCalls.clear();
    // The event now holds an int listener, so the post without an argument that worked a moment
    // ago is a mismatch, while posting 3 reaches ready.
    EXPECT_EQ(errorOf([&] { mBus.PostEvent(EventName::COIN_CHANGE); }), "广播事件类型错误");
    mBus.PostEvent(EventName::COIN_CHANGE, 3);
    EXPECT_EQ(mCalls, (Calls{"ready:3"}));
}

TEST_F(EventBusDuringPostTest, ThrowingListenerStopsThePostAndLeavesTheBusUsable) {
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mScore, &Widget::refresh));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(this, &EventBusDuringPostTest::throwing));
    mBus.RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&mCoin, &Widget::refresh));

    // The listener's own exception reaches the caller unchanged, not turned into an EventBusError.
    // Coin, registered after the thrower, is not called by this post.
    EXPECT_THROW(mBus.PostEvent(EventName::COIN_CHANGE), std::runtime_error);
    EXPECT_EQ(mCalls, (Calls{"score", "thrower"}));

    // Removing the thrower and posting again shows that the aborted post left the bus in working
    // order.
    mBus.UnRegisterEvent(EventName::COIN_CHANGE, EventCallBack(this, &EventBusDuringPostTest::throwing));
    mCalls.clear();
    mBus.PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(mCalls, (Calls{"score", "coin"}));
}

// Counts how often it is constructed. The counter is static and outlives the instances, so a test
// must set it back itself.
struct CountedService {
    CountedService() { ++sBuilt; }
    int mValue = 0;
    static inline int sBuilt = 0;
};

TEST(EventBusSingletonTest, InstanceIsBuiltOnceUntilReset) {
    // The reset comes before the counter is cleared, so the first Instance() call below has to
    // build a new object and the count starts from a known state.
    Singleton<CountedService>::ResetForTests();
    CountedService::sBuilt = 0;

    Singleton<CountedService>::Instance().mValue = 5;
    EXPECT_EQ(Singleton<CountedService>::Instance().mValue, 5);
    EXPECT_EQ(CountedService::sBuilt, 1);

    Singleton<CountedService>::ResetForTests();
    // The value 5 went with the old instance. Reading 0 and a count of 2 shows that Instance()
    // built a new object rather than reusing the old one.
    EXPECT_EQ(Singleton<CountedService>::Instance().mValue, 0);
    EXPECT_EQ(CountedService::sBuilt, 2);
    Singleton<CountedService>::ResetForTests();
}

TEST(EventBusSingletonTest, BusInstanceIsShared) {
    Calls calls;
    Widget coin{"coin", calls};
    // The shared bus may hold listeners from earlier use in the same process, so it is reset
    // first.
    EventBus::ResetForTests();
    EventBus::Instance().RegisterEvent(EventName::COIN_CHANGE, EventCallBack(&coin, &Widget::refresh));
    // Registered through EventBus and posted through Singleton<EventBus>: coin is only reached if
    // both return the same object.
    Singleton<EventBus>::Instance().PostEvent(EventName::COIN_CHANGE);
    EXPECT_EQ(calls, (Calls{"coin"}));
    // The shared bus outlives this test, while its listener points to the local coin. The reset
    // drops that listener before coin goes out of scope.
    EventBus::ResetForTests();
    EXPECT_EQ(EventBus::Instance().listenerCount(EventName::COIN_CHANGE), 0u);
}

} // namespace
} // namespace km
