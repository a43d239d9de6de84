#pragma once
// The game's sound effects and its music loop, computed from code (no samples): the same
// numbers on every run and every machine. The build writes them as WAV files for the desktop;
// the browser page renders them itself, so the site ships no audio.
#include <cstddef>
#include <memory>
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

// The same samples a few notes at a time, for a caller that must not block long (the page,
// which has no threads). The longest clip has about a hundred notes.
class ClipRender {
public:
    explicit ClipRender(std::string_view name); // an unknown name renders nothing
    ~ClipRender();
    ClipRender(const ClipRender&) = delete;
    ClipRender& operator=(const ClipRender&) = delete;

    // Adds up to `notes` more; true once the clip is whole (and normalised).
    bool step(size_t notes);
    // Whole only once step() has returned true.
    const std::vector<double>& samples() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};

} // namespace km::ClipSynth
