// The analytics events of a first game, read through the driver's state lines.
#include "GameFixture.h"

#include "platform/prefs.h"
#include "platform/settings.h"
#include "sdk/EventLog.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;
using Events = std::vector<std::string>; // "backend name"

std::string nearlyFullBoard() {
    J list = J::array();
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c) {
            if (r == 0 && c == 0) continue;
            list.push_back(
                {{"Num", 1 << (8 + (r + 2 * c) % 5)}, {"Row", r}, {"Column", c}, {"HaveCoin", false}});
        }
    return list.dump();
}

// Where `part` starts as one unbroken run of `all` at or after `from`; npos when it does not.
size_t findRun(const Events& all, const Events& part, size_t from = 0) {
    auto it = std::search(all.begin() + std::min(from, all.size()), all.end(), part.begin(), part.end());
    return it == all.end() ? std::string::npos : size_t(it - all.begin());
}

class FirstGameEventsTest : public GameTest {
protected:
    void boot() { GameTest::boot(5); }
    // Runs the lines and gathers the events of the state line after them.
    Events run(const std::string& script) {
        std::istringstream in(script);
        std::string line;
        while (std::getline(in, line))
            driver->execute(line);
        Events got;
        J events = driver->state()["events"]; // a copy: the state is a temporary
        for (const J& e : events)
            got.push_back(e[0].get<std::string>() + " " + e[1].get<std::string>());
        seen.insert(seen.end(), got.begin(), got.end());
        return got;
    }
    std::string top() {
        J views = driver->state()["views"];
        return views.empty() ? "" : views.back().get<std::string>();
    }
    // The log lines of events, as the collector will read them.
    std::vector<J> loggedEvents() {
        std::vector<J> out;
        for (const std::string& l : EventLog::readFrom(dataDir + "/events.log").lines) {
            J line = J::parse(l);
            if (line["op"] == "track" || line["op"] == "event") out.push_back(line);
        }
        return out;
    }

    Events seen; // every event the state lines reported, in order
};

TEST_F(FirstGameEventsTest, AFirstGameSendsItsEventsInOrder) {
    const std::string a = Settings::load(Settings::defaultPath(), Settings{}).adInterstitial;
    boot();
    Events start = run("start\nseconds 2.5");
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ(Events(start.begin(), start.begin() + 2), (Events{"analytics Reg_new", "analytics start_new"}));
    EXPECT_NE(findRun(start, {"analytics new_guide_show_start_new"}), std::string::npos);
    EXPECT_NE(findRun(start, {"analytics ad_inter_request_" + a}), std::string::npos);

    // Shoot into three columns until ten merges have happened, opening the first envelope and giving up the
    // others.
    bool opened = false;
    for (int step = 0; step < 300 && driver->host().prefs().getInt("key_merge_num", 0) < 12; ++step) {
        std::string view = top();
        if (view == "LosePanel") break;
        if (view == "RedBagPanel") {
            run(opened ? "seconds 2.1\ntap BtnClose\nseconds 3"
                       : "tap BtnOpen\nframes 2\ntap BtnContinue\nframes 2");
            opened = true;
            continue;
        }
        run("shoot " + std::to_string(step % 3));
    }
    ASSERT_GE(driver->host().prefs().getInt("key_merge_num", 0), 10);

    // The state lines reported exactly the events of the log, in its order.
    std::vector<J> logged = loggedEvents();
    Events fromLog;
    for (const J& e : logged)
        fromLog.push_back(e["backend"].get<std::string>() + " " + e["name"].get<std::string>());
    EXPECT_EQ(seen, fromLog);

    // "merge_up" carries the running count; the first few counts also reach attribution,
    // right after the merge that reached them, and no other count does.
    int last = 0;
    std::vector<int> milestones;
    for (size_t i = 0; i < logged.size(); ++i) {
        const std::string name = logged[i]["name"];
        if (name == "merge_up") {
            int count = logged[i]["properties"]["merge_time"];
            EXPECT_GT(count, last);
            last = count;
            bool milestone = count == 1 || count == 3 || count == 5 || count == 7 || count == 10;
            bool next =
                i + 1 < logged.size() && logged[i + 1]["name"] == "newuser_merge_" + std::to_string(count);
            EXPECT_EQ(next, milestone) << "at count " << count;
        } else if (name.rfind("newuser_merge_", 0) == 0) {
            EXPECT_EQ(logged[i]["backend"], "attribution");
            milestones.push_back(std::stoi(name.substr(14)));
        }
    }
    EXPECT_EQ(last, driver->host().prefs().getInt("key_merge_num", 0));
    // These three columns happen to step on every one of them.
    EXPECT_EQ(milestones, (std::vector<int>{1, 3, 5, 7, 10}));

    // The free first envelope, then a give-up that shows the interstitial with its revenue.
    size_t shown = findRun(seen, {"analytics red_cash_dialog_show"});
    ASSERT_NE(shown, std::string::npos);
    EXPECT_NE(
        findRun(seen,
                {"analytics red_cash_dialog_click_open", "analytics red_first_show", "analytics money_get"},
                shown),
        std::string::npos);
    size_t giveUp = findRun(seen, {"analytics red_cash_dialog_click_giveup"});
    ASSERT_NE(giveUp, std::string::npos);
    EXPECT_NE(findRun(seen,
                      {"analytics Adnexo_ilrd", "attribution Adnexo_ilrd", "attribution ad_inter_show_" + a,
                       "analytics ad_inter_show_" + a},
                      giveUp),
              std::string::npos);
    EXPECT_NE(findRun(seen, {"analytics ad_inter_fill_" + a}), std::string::npos);

    // The attribution start-up recorded its switches; nothing names a developer key.
    std::vector<std::string> ops;
    for (const std::string& l : EventLog::readFrom(dataDir + "/events.log").lines) {
        J line = J::parse(l);
        if (line["backend"] == "attribution" && line["op"] != "event") ops.push_back(line["op"]);
        EXPECT_EQ(l.find(Settings::get().attributionDevKey), std::string::npos);
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"collect_imei", "collect_android_id", "out_of_store", "debug",
                                             "init", "start"}));

    // The next launch is not a registration.
    boot();
    Events again = run("start\nseconds 2.5");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0], "analytics start_new");
    EXPECT_EQ(findRun(again, {"analytics Reg_new"}), std::string::npos);
}

TEST_F(FirstGameEventsTest, ThePauseMenuReportsItsOpeningAndTheNewGameItStarts) {
    boot();
    run("ads none\npref int FisrtTime 1\nstart\nseconds 2.5\nshoot 1");
    EXPECT_EQ(run("tap BtnPause\nframes 10"), (Events{"analytics home_page_show"}));
    EXPECT_EQ(run("tap BtnPause\nframes 10"), Events{}) << "closing it sends nothing";
    run("tap BtnPause\nframes 10");
    Events back = run("tap BtnReturn\nframes 2");
    EXPECT_NE(findRun(back, {"analytics home_start_click"}), std::string::npos);
}

class LostGameEventsTest : public FirstGameEventsTest {
protected:
    LostGameEventsTest() {
        boot();
        run("ads manual\npref int FisrtTime 1\npref str MapData " + nearlyFullBoard());
        run("start\nseconds 2.5\nshoot 0\nframes 1");
    }
    const std::string b = Settings::load(Settings::defaultPath(), Settings{}).adNewInterstitial;
};

TEST_F(LostGameEventsTest, RevivalSendsItsEventsAroundTheAd) {
    ASSERT_EQ(top(), "LosePanel");
    EXPECT_NE(findRun(seen, {"analytics revival_show"}), std::string::npos);
    EXPECT_EQ(run("tap BtnReborn\nframes 1"), (Events{"analytics revival_click_yes"})) << "no ad ready yet";
    EXPECT_EQ(run("ad fill " + b + "\nframes 1"), (Events{"analytics ad_inter_fill_" + b}));
    EXPECT_EQ(run("tap BtnReborn\nframes 1"),
              (Events{"analytics revival_click_yes", "analytics Adnexo_ilrd", "attribution Adnexo_ilrd",
                      "attribution ad_inter_show_" + b, "analytics ad_inter_show_" + b}));
    Events closed = run("ad close\nframes 3");
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed[0], "analytics revival_click_rv_show");
    EXPECT_NE(findRun(closed, {"analytics ad_inter_request_" + b}), std::string::npos)
        << "reloaded after the close";
    EXPECT_EQ(findRun(seen, {"analytics revival_click_no"}), std::string::npos);
}

TEST_F(LostGameEventsTest, TheCountdownDeclinesOnce) {
    run("seconds 12");
    run("seconds 5");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "analytics revival_click_no"), 1);
}

} // namespace
} // namespace km::test
