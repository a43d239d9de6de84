/*
 * Checks the callback list behind the wrappers' events: add appends, set replaces, invoke runs
 * what is there in order.
 */
#include "ads/AdSlot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km {
namespace {

TEST(AdSlotTest, RunsInOrderAddedAndSetReplacesEverything) {
    AdSlot<const std::string&> slot;
    std::vector<std::string> ran;
    slot.invoke("b1"); // empty: nothing happens

    slot.add([&](const std::string& id) { ran.push_back("first " + id); });
    slot.add([&](const std::string& id) { ran.push_back("second " + id); });
    slot.invoke("b1");
    EXPECT_EQ(ran, (std::vector<std::string>{"first b1", "second b1"}));

    ran.clear();
    slot.set([&](const std::string& id) { ran.push_back("only " + id); });
    slot.invoke("b2");
    EXPECT_EQ(ran, std::vector<std::string>{"only b2"});

    // A null function must count as no callback, not be stored as an entry that invoke would then
    // try to call.
    slot.set(nullptr);
    EXPECT_TRUE(slot.empty());
}

// A close handler empties its own slot in this way, so invoke has to cope with its list being
// cleared midway, and a repeated report then calls nothing.
TEST(AdSlotTest, ACallbackMayEmptyTheSlotWhileItRuns) {
    AdSlot<const std::string&> slot;
    std::vector<std::string> ran;
    slot.add([&](const std::string& id) { ran.push_back("caller " + id); });
    slot.add([&](const std::string& id) {
        ran.push_back("handler " + id);
        slot.clear();
    });
    slot.invoke("b1");
    slot.invoke("b1"); // a second report finds the slot empty
    EXPECT_EQ(ran, (std::vector<std::string>{"caller b1", "handler b1"}));
}

} // namespace
} // namespace km
