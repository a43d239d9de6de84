#include "audio/ClipSynth.h"
#include "audio/SoundMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace km {
namespace {

const ClipSynth::ClipInfo* find(std::string_view name) {
    for (const ClipSynth::ClipInfo& clip : ClipSynth::clips())
        if (name == clip.name) return &clip;
    return nullptr;
}

// The page registers clips by their declared length and renders them later: the two must agree,
// and the sound manager must sort effects from music by that length as it does for the files.
TEST(ClipSynthTest, EveryClipTheGamePlaysRendersToItsDeclaredLengthWithinFullScale) {
    const struct {
        const char* name;
        bool music;
    } played[] = {{"Click", false},  {"Shoot", false}, {"OnMerge", false},   {"GetCoin", false},
                  {"Hammer", false}, {"Hand", false},  {"redCreate", false}, {"redOpen", false},
                  {"Full", false},   {"Music", true}};
    for (const auto& p : played) {
        const ClipSynth::ClipInfo* clip = find(p.name);
        ASSERT_NE(clip, nullptr) << p.name;
        EXPECT_EQ(clip->seconds > SoundMgr::MAX_SOUND_SECONDS, p.music) << p.name;
        std::vector<double> samples = ClipSynth::render(p.name);
        EXPECT_EQ(samples.size(), size_t(std::lround(clip->seconds * ClipSynth::RATE))) << p.name;
        double peak = 0;
        for (double v : samples)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.5) << p.name;
        EXPECT_LE(peak, 1.0) << p.name;
        EXPECT_EQ(samples, ClipSynth::render(p.name)) << p.name << " differs between two renders";
        // The page renders a few notes a task: the same samples, the music over several.
        ClipSynth::ClipRender stepped(p.name);
        int tasks = 1;
        while (!stepped.step(7))
            ++tasks;
        EXPECT_EQ(stepped.samples(), samples) << p.name << " rendered 7 notes at a time";
        if (p.music) {
            EXPECT_GT(tasks, 5) << p.name;
        }
    }
    EXPECT_TRUE(ClipSynth::render("Missing").empty());
}

} // namespace
} // namespace km
