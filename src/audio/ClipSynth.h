#pragma once
// The game's sound effects and its music loop, computed from code (no samples): the same
// numbers on every run and every machine. The build writes them as WAV files for the desktop;
// the browser page renders them itself, so the site ships no audio.
#include <string>
#include <string_view>
#include <vector>

namespace km::ClipSynth {

constexpr int RATE = 22050; // samples a second, mono

struct ClipInfo {
    const char* name; // as the game plays it, and the WAV file's name
    double seconds;
};

// Every clip, the eight effects and then the music loop.
const std::vector<ClipInfo>& clips();
// Samples from -1 to 1 at RATE, normalised to the clip's peak; empty for an unknown name.
std::vector<double> render(std::string_view name);

} // namespace km::ClipSynth
