/*
 * Checks which wrapper hears the SDK's reports for a placement. Wrappers are known to the relay
 * from construction to destruction, and the earliest one still alive for the placement gets the
 * report. Draining is enough here, because the slots are called on the SDK's thread.
 */
#include "ads/InterstitialAdRelay.h"

#include "AdTestSupport.h"
#include "SlotRecorder.h"
#include "ads/InterstitialAd.h"

#include <memory>

namespace km::test {
namespace {

using InterstitialAdRelayTest = AdEngineTest;
using Calls = std::vector<std::string>;

TEST_F(InterstitialAdRelayTest, ForwardsToTheFirstWrapperRegisteredForThePlacementOnly) {
    InterstitialAd first(PLACEMENT_A);
    InterstitialAd second(PLACEMENT_A);
    InterstitialAd other(PLACEMENT_B);
    SlotRecorder firstSlots, secondSlots, otherSlots;
    firstSlots.attach(first);
    secondSlots.attach(second);
    otherSlots.attach(other);

    // The answer carries just the placement id, so the relay cannot tell that the second wrapper
    // asked.
    second.loadAd();
    sdk.fill(PLACEMENT_A);
    sdk.drain();
    EXPECT_EQ(firstSlots.calls, Calls{"success " + PLACEMENT_A});
    EXPECT_EQ(secondSlots.calls, Calls{});
    EXPECT_EQ(otherSlots.calls, Calls{});
    EXPECT_TRUE(second.isLoading) << "its answer went to the first";

    InterstitialAdRelay::Instance().onInterstitialAdLoad("b9999999999999"); // nobody listens: dropped
    EXPECT_EQ(firstSlots.calls.size() + secondSlots.calls.size() + otherSlots.calls.size(), 1u);
}

TEST_F(InterstitialAdRelayTest, AWrapperThatIsGoneIsForgottenAndTheNextTakesItsPlace) {
    auto gone = std::make_unique<InterstitialAd>(PLACEMENT_A);
    gone->loadAd();
    // The wrapper goes while its load is still unanswered.
    gone.reset();
    sdk.fill(PLACEMENT_A); // reaches no one, and nothing dangling
    sdk.drain();

    InterstitialAd next(PLACEMENT_A);
    SlotRecorder slots;
    slots.attach(next);
    // This wrapper never loaded; the SDK still holds the ad that its predecessor requested.
    next.showAd();
    sdk.drain();
    EXPECT_EQ(slots.calls, Calls{"show " + PLACEMENT_A});
}

} // namespace
} // namespace km::test
