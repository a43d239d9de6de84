// The house ads against a server's ad network, played by a fake network on the fake transport.
#include "sdk/HouseAdSdk.h"

#include "RecordingAdListener.h"
#include "engine/MemoryPrefs.h"
#include "net/AesCbcUtil.h"
#include "net/FakeHttp.h"
#include "net/PortableAes.h"
#include "platform/cipher.h"
#include "platform/prefs.h"
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace km::test {
namespace {

using Names = std::vector<std::string>;
using nlohmann::json;
const std::string A = "b0000000000001";     // a plain interstitial
const std::string B = "b0000000000002";     // the interstitial that serves rewarded requests
const std::string VIDEO = "b0000000000003"; // a rewarded video
const std::string BANNER = "b0000000000004";

// The server's side as the protocol has it: a fill names a view, a rewarded view that was
// started pays on its first completion (the fake has no clock: `pays` stands for the timing).
struct FakeNetwork {
    // The format is fixed by the fill that made the view; the two flags record how far it has
    // come, so a completion can be judged later from the view's id alone.
    struct View {
        std::string format;
        bool started = false, completed = false;
    };
    // The two statuses are the HTTP ones, where 0 stands for no answer at all. They are set apart
    // from fills and pays, which change what the sealed answer says.
    int fillStatus = 200;
    int completeStatus = 200;
    bool fills = true;
    bool pays = true;
    double seconds = 7;
    std::map<std::string, View> views;
    std::vector<json> bodies; // what each request carried, in order
    std::vector<std::string> paths;
    size_t answered = 0;

    // The code inside the envelope is separate from the HTTP status, and a nonzero one such as 404
    // reports a failure even under a status of 200.
    static std::string sealed(json data, int code = 0) {
        return AesCbcUtil::Encrypt(
            json{{"msg", "success"}, {"code", code}, {"data", std::move(data)}}.dump());
    }
    // Answers each request once: answered keeps its place between calls, so only requests added
    // since the last call are handled, in the order they were sent.
    void serve(FakeHttp& http) {
        for (; answered < http.sent.size(); ++answered) {
            const HttpRequest& r = http.sent[answered].request;
            std::string path = r.url.substr(r.url.find("/ad/"));
            json body = json::parse(AesCbcUtil::Decipher(*r.body));
            paths.push_back(path);
            bodies.push_back(body);
            if (path == "/ad/fill") {
                if (!fills) {
                    http.answer(answered, fillStatus, sealed(nullptr, 404));
                    continue;
                }
                // Views are never removed, so counting them gives names that do not repeat:
                // view-1, view-2 and so on.
                std::string view = "view-" + std::to_string(views.size() + 1);
                views[view] = {body["format"], false, false};
                http.answer(
                    answered, fillStatus,
                    sealed({{"view", view},
                            {"creative", {{"id", "c1"}, {"title", "Merge to 2048"}, {"seconds", seconds}}}}));
            } else if (path == "/ad/start") {
                views[body["view"]].started = true;
                http.answer(answered, 200, sealed(json::object()));
            } else {
                View& v = views[body["view"]];
                // Worked out before completed is set, so only the first completion of a started
                // rewarded view can pay; a second one finds the flag and gets false.
                bool rewarded = pays && v.format == "rewarded" && v.started && !v.completed;
                v.completed = true;
                // The body is sealed and may say rewarded even when the status is 0 or 500, so a
                // client that looked only at the body would pay wrongly in those cases.
                http.answer(answered, completeStatus, sealed({{"rewarded", rewarded}}));
            }
        }
    }
};

// The parameter chooses how the SDK delivers its callbacks, through a worker or by polling, and
// each test must hold for both.
class AdNetworkTest : public ::testing::TestWithParam<StandInAdSdk::Delivery> {
protected:
    AdNetworkTest() {
        Settings s;
        s.cipherKey = "K0rr1m0DevKey026";
        s.cipherIv = "4205839017362514";
        Settings::install(s);
        Cipher::install(&cipher);
        Prefs::install(&prefs);
        Http::install(&http);
        prefs.setString("key_cookie", "km_session=s1");
        listener.listenTo(sdk);
        // The address ends in a slash, yet the requests are expected at ".../ad/fill" with a
        // single one. B is listed as the interstitial whose views are to be rewarded.
        sdk.useServer("http://127.0.0.1:9/", {B});
    }
    ~AdNetworkTest() override {
        // Pending callbacks are drained first, while the listener, the transport and the prefs are
        // still in place. The installed pointers lead to members of this fixture, so they are
        // withdrawn before those members are destroyed.
        sdk.drain();
        listener.stopListening(sdk);
        Http::install(nullptr);
        Prefs::install(nullptr);
        Cipher::install(nullptr);
        Settings::install(Settings{});
    }
    void seconds(double s) {
        // Runs 60 frames to the second, rounded to the nearest: 0.1 seconds are 6 frames. The
        // network answers before each tick, so a request sent in one frame is answered in the
        // next.
        for (int i = 0; i < static_cast<int>(s * 60 + 0.5); ++i) {
            network.serve(http);
            sdk.tick(1.0 / 60.0);
        }
        // Serves what the last frame sent and lets the SDK act on it with ticks of 0, which add no
        // time to the countdown. The drain then completes the callbacks before a test reads the
        // listener.
        network.serve(http);
        sdk.tick(0);
        sdk.tick(0);
        sdk.drain();
    }
    // Loads, shows and closes one full-screen ad once its countdown has run out.
    void watch(const std::string& id, bool video) {
        video ? sdk.loadRewardedVideo(id, {}) : sdk.loadInterstitial(id, {});
        seconds(HouseAdSdk::FILL_SECONDS);
        video ? sdk.showRewardedVideo(id) : sdk.showInterstitial(id, {});
        seconds(network.seconds);
        // In a helper a failed ASSERT leaves only the helper, not the test that called it. The
        // close is tried only once the countdown, as long as the creative the network named, has
        // run out.
        ASSERT_TRUE(sdk.close());
        seconds(0.1);
    }

    PortableAes cipher;
    MemoryPrefs prefs;
    FakeHttp http;
    FakeNetwork network;
    // Declared after the cipher, prefs and transport, so it is destroyed before them. The listener
    // comes later still and is destroyed first, which is why the destructor above detaches it by
    // hand.
    HouseAdSdk sdk{GetParam()};
    RecordingAdListener listener;
};

TEST_P(AdNetworkTest, AViewGoesThroughFillStartAndCompleteUnderTheSession) {
    sdk.loadRewardedVideo(VIDEO, {});
    seconds(HouseAdSdk::FILL_SECONDS);
    ASSERT_TRUE(sdk.hasRewardedVideoReady(VIDEO));
    ASSERT_EQ(http.sent.size(), 1u);
    const HttpRequest& fill = http.sent[0].request;
    EXPECT_EQ(fill.method, "POST");
    EXPECT_EQ(fill.url, "http://127.0.0.1:9/ad/fill");
    EXPECT_EQ(network.bodies[0], (json{{"placement", VIDEO}, {"format", "rewarded"}}));
    // The ad requests carry the same headers as the rest of the game's traffic and the stored
    // session cookie last.
    EXPECT_EQ(fill.headers, (HttpHeaders{{"lang", "cn"},
                                         {"iv", "4205839017362514"},
                                         {"Pkg-Name", "com.korrimo.merge.number.game"},
                                         {"Content-Type", "application/json;charset=utf-8"},
                                         {"Cookie", "km_session=s1"}}));

    sdk.showRewardedVideo(VIDEO);
    seconds(1);
    // The card lasts as long as the creative and names it.
    EXPECT_NEAR(sdk.secondsLeft(), network.seconds - 1, 0.05);
    EXPECT_EQ(sdk.showingTitle(), "Merge to 2048");
    EXPECT_EQ(network.paths, (Names{"/ad/fill", "/ad/start"}));
    // The show was given no extras, and its use goes out as "envelope".
    EXPECT_EQ(network.bodies[1], (json{{"view", "view-1"}, {"use", "envelope"}}));
    seconds(network.seconds - 1);
    EXPECT_TRUE(sdk.close());
    seconds(0.1);
    EXPECT_EQ(network.paths, (Names{"/ad/fill", "/ad/start", "/ad/complete"}));
    EXPECT_EQ(network.bodies[2], (json{{"view", "view-1"}}));
    // The reward is heard before the end and the close, although the completion is sent only at
    // close(): the closing callbacks wait for the server's verdict.
    EXPECT_EQ(listener.names(), (Names{"rv.load " + VIDEO, "rv.start " + VIDEO, "rv.reward " + VIDEO,
                                       "rv.end " + VIDEO, "rv.closed " + VIDEO + " rewarded"}));
}

TEST_P(AdNetworkTest, ARewardedAdPaysOnlyWhenTheServerCountedTheView) {
    struct Case {
        const char* what;
        bool pays;
        int completeStatus;
        Names video, rewardedInterstitial;
    };
    // A view counts as paid only on a good answer that says so; silence and a 500 end like a plain
    // "not counted". A rewarded interstitial reports that as inter.videoFail in place of
    // inter.close, while a video reports a close marked unrewarded.
    const Case cases[] = {
        {"counted",
         true,
         200,
         {"rv.start", "rv.reward", "rv.end", "rv.closed rewarded"},
         {"inter.show", "inter.close"}},
        {"not counted", false, 200, {"rv.start", "rv.closed unrewarded"}, {"inter.show", "inter.videoFail"}},
        {"no answer", true, 0, {"rv.start", "rv.closed unrewarded"}, {"inter.show", "inter.videoFail"}},
        {"refused", true, 500, {"rv.start", "rv.closed unrewarded"}, {"inter.show", "inter.videoFail"}},
    };
    // What the listener heard past the load, without the placement id.
    auto shown = [](const Names& names, const std::string& id) {
        Names out;
        for (std::string n : names) {
            // Removes the space along with the id, so "rv.closed b0000000000003 rewarded" becomes
            // "rv.closed rewarded". Every name must contain the id, as erase throws otherwise.
            n.erase(n.find(" " + id), id.size() + 1);
            if (n != "inter.load" && n != "rv.load") out.push_back(n);
        }
        return out;
    };
    for (const Case& c : cases) {
        // Set before the views begin, since the network reads both values when it answers the
        // completion.
        network.pays = c.pays;
        network.completeStatus = c.completeStatus;
        listener.calls.clear();
        watch(VIDEO, true);
        EXPECT_EQ(shown(listener.names(), VIDEO), c.video) << c.what;
        listener.calls.clear();
        watch(B, false);
        EXPECT_EQ(shown(listener.names(), B), c.rewardedInterstitial) << c.what;
    }
    EXPECT_FALSE(sdk.fullScreenAdShowing());
}

TEST_P(AdNetworkTest, APlainInterstitialClosesAtOnceAndOnlyTheRewardedPlacementAsksForRewardedViews) {
    network.completeStatus = 0; // the server's word is not waited for
    watch(A, false);
    EXPECT_EQ(listener.names(), (Names{"inter.load " + A, "inter.show " + A, "inter.close " + A}));
    watch(B, false);
    EXPECT_EQ(network.bodies[0], (json{{"placement", A}, {"format", "interstitial"}}));
    // The plain ad used requests 0 to 2 for its fill, start and complete, so the fill of the next
    // ad is number 3. Both ads are loaded as interstitials, and only the list given to useServer
    // makes this one ask for a rewarded view.
    EXPECT_EQ(network.bodies[3], (json{{"placement", B}, {"format", "rewarded"}}));
    sdk.loadBanner(BANNER, {});
    seconds(HouseAdSdk::FILL_SECONDS);
    sdk.showBanner(BANNER, AdBannerPosition::Bottom);
    // Showing the banner again must not report its view a second time: requests 6 and 7 are its
    // fill and its one start, which makes 8 in all.
    sdk.showBanner(BANNER, AdBannerPosition::Bottom);
    seconds(0.1);
    EXPECT_EQ(sdk.bannerShowing(), BANNER);
    EXPECT_EQ(network.bodies.at(6), (json{{"placement", BANNER}, {"format", "banner"}}));
    EXPECT_EQ(network.paths.back(), "/ad/start");
    EXPECT_EQ(network.paths.size(), 8u) << "one start per view";
}

// What a rewarded view pays for goes with its start, from the show's extras.
TEST_P(AdNetworkTest, AShowTellsTheNetworkWhatItsViewPaysForAsItStarts) {
    struct Case {
        const char* what;
        AdExtras extras;
        const char* use;
    };
    // Only a use the network knows is passed on; a missing or unknown one is sent as "envelope",
    // so the start always names a valid use.
    const Case cases[] = {
        {"a revival", {{AD_EXTRA_USE, AD_USE_REVIVAL}}, "revival"},
        {"an envelope", {{AD_EXTRA_USE, AD_USE_ENVELOPE}}, "envelope"},
        {"nothing said", {}, "envelope"},
        {"a use the network does not know", {{AD_EXTRA_USE, "bonus"}}, "envelope"},
    };
    for (const Case& c : cases) {
        sdk.loadInterstitial(B, {});
        seconds(HouseAdSdk::FILL_SECONDS);
        ASSERT_TRUE(sdk.hasInterstitialReady(B)) << c.what;
        sdk.showInterstitial(B, c.extras);
        seconds(0.1);
        ASSERT_EQ(network.paths.back(), "/ad/start") << c.what;
        EXPECT_EQ(network.bodies.back()["use"], c.use) << c.what;
        // The view is played out and closed, so that the next case starts with no ad on screen.
        seconds(network.seconds);
        ASSERT_TRUE(sdk.close()) << c.what;
        seconds(0.1);
    }
}

TEST_P(AdNetworkTest, NoFillWithoutAServerThatGivesOne) {
    struct Case {
        const char* what;
        int status;
        bool fills;
    };
    // The three causes differ for the network but not for the game, which hears the same "-1 no
    // fill" each time and can simply load again later.
    const Case cases[] = {{"unreachable", 0, true}, {"no creative", 200, false}, {"server error", 503, true}};
    for (const Case& c : cases) {
        network.fillStatus = c.status;
        network.fills = c.fills;
        listener.calls.clear();
        sdk.loadInterstitial(B, {});
        seconds(HouseAdSdk::FILL_SECONDS + 1);
        EXPECT_FALSE(sdk.hasInterstitialReady(B)) << c.what;
        EXPECT_EQ(listener.names(), (Names{"inter.loadFail " + B + " -1 no fill"})) << c.what;
        // Showing an ad that never loaded puts nothing on the screen.
        sdk.showInterstitial(B, {});
        seconds(0.1);
        EXPECT_FALSE(sdk.fullScreenAdShowing()) << c.what;
    }
}

TEST_P(AdNetworkTest, AFillTheClientCannotReadIsNoFill) {
    // Each fill breaks one rule: no view, an empty view, no length, a negative length, and a title
    // that is not text. Without a view id the later start and complete would have nothing to name.
    const json fills[] = {
        {{"creative", {{"id", "c"}, {"title", "t"}, {"seconds", 5}}}},
        {{"view", ""}, {"creative", {{"id", "c"}, {"title", "t"}, {"seconds", 5}}}},
        {{"view", "v"}, {"creative", {{"id", "c"}, {"title", "t"}}}},
        {{"view", "v"}, {"creative", {{"id", "c"}, {"title", "t"}, {"seconds", -1}}}},
        {{"view", "v"}, {"creative", {{"id", "c"}, {"title", 5}, {"seconds", 5}}}},
    };
    for (const json& fill : fills)
        EXPECT_FALSE(AdNetwork::readFill(fill.dump())) << fill;
    // A length may be a fraction of a second; 0.2 is a valid fill.
    EXPECT_TRUE(AdNetwork::readFill(
        json{{"view", "v"}, {"creative", {{"id", "c"}, {"title", "t"}, {"seconds", 0.2}}}}.dump()));
    HttpResponse plain{200, R"({"code":0,"data":{"rewarded":true}})", {}};
    EXPECT_FALSE(AdNetwork::answerData(plain)) << "answers are sealed";
    // The HTTP status is 200 and the seal is good, but the 409 inside the envelope still makes it
    // a failure, so its "rewarded" is never read.
    HttpResponse failed{200, FakeNetwork::sealed({{"rewarded", true}}, 409), {}};
    EXPECT_FALSE(AdNetwork::answerData(failed));
    // The text "true" is not the boolean true, and a reward is not granted on a lookalike value.
    EXPECT_FALSE(AdNetwork::readRewarded(R"({"rewarded":"true"})"));
}

// Runs every test of the suite twice, once for each way of delivery.
INSTANTIATE_TEST_SUITE_P(Delivery, AdNetworkTest,
                         ::testing::Values(StandInAdSdk::Delivery::Worker, StandInAdSdk::Delivery::Polled));

} // namespace
} // namespace km::test
