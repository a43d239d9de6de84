/*
 * Feeds a single pacer a fixed run of millisecond timestamps and checks the step in seconds each
 * call returns; rows build on earlier ones, so their order matters.
 */
#include "app/window/FramePacer.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

TEST(FramePacerTest, StepIsTheTimeSinceTheLastFrameCappedAfterAStall) {
    // 7070 yields 0.010 because it is measured from 7060, not from the 7050 before it.
    const struct {
        uint64_t at; // milliseconds
        double step;
        const char* what;
    } frames[] = {
        {5000, 1.0 / 60.0, "the first frame: one nominal frame"},
        {5016, 0.016, "a 16 ms frame"},
        {5050, 0.034, "a 34 ms frame"},
        {7050, FramePacer::MAX_STEP, "a two-second stall: one capped step, no burst"},
        {7060, 0.010, "back to normal"},
        {7040, 0.0, "a clock that steps back"},
        {7050, 0.0, "still behind the latest time seen"},
        {7070, 0.010, "then on from the latest time"},
    };
    FramePacer pacer(1000);
    for (const auto& f : frames)
        EXPECT_NEAR(pacer.step(f.at), f.step, 1e-9) << f.what;
}

} // namespace
} // namespace km::test
