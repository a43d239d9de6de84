/*
 * Synthesises the game's sounds as samples at RATE, with no audio files read. A maker function,
 * found by name in MAKERS, returns a Score: a buffer of silence and a queue of closures that have
 * not yet run. ClipRender runs that queue a few parts per step() and, once it is empty, scales the
 * buffer to the clip's peak; render() does the same in one call. The parts of a render add into
 * one buffer and share one Noise, so their order affects the result.
 */
#include "audio/ClipSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace km::ClipSynth {

namespace {

constexpr double PI = 3.14159265358979323846;

using Samples = std::vector<double>;

enum class Wave { Sine, Triangle, Square, Saw };

// Band-limited enough for short game sounds: a few odd or all harmonics, not a naive edge.
double oscillator(Wave wave, double phase) {
    switch (wave) {
    case Wave::Sine:
        return std::sin(phase);
    case Wave::Triangle:
        // asin(sin(phase)) folds the phase into -PI/2..PI/2 as straight ramps, and 2/PI scales
        // that to -1..1: a phase of PI/2 gives 1, 3*PI/2 gives -1.
        return (2.0 / PI) * std::asin(std::sin(phase));
    // The odd harmonics 1 to 9, each at 1/k. The cut-off series ripples, so the value can pass 1
    // slightly: at PI/2 it is about 1.06.
    case Wave::Square: {
        double v = 0;
        for (int k = 1; k <= 9; k += 2)
            v += std::sin(k * phase) / k;
        return v * 4.0 / PI;
    }
    case Wave::Saw: {
        double v = 0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin(k * phase) / k;
        return v * 2.0 / PI;
    }
    }
    return 0;
}

Samples silence(double seconds) {
    return Samples(static_cast<size_t>(std::lround(seconds * RATE)), 0.0);
}

// The makers fill this by position, so reordering or inserting a field changes their sounds
// without a compile error.
struct Note {
    double start = 0;    // seconds
    double length = 0.2; // seconds
    double freqFrom = 440;
    double freqTo = 440; // glides exponentially from freqFrom
    Wave wave = Wave::Sine;
    double amp = 0.5;
    double attack = 0.005; // seconds
    double decay = 0.1;    // seconds: time constant of the exponential fall after the attack
    double vibrato = 0;    // depth in semitones at 6 Hz
};

// Mixes the note into what is already there. `start` must not be negative, since it is cast to an
// unsigned index; whatever runs past the end of `out` is dropped.
void addNote(Samples& out, const Note& n) {
    size_t first = static_cast<size_t>(n.start * RATE);
    size_t count = static_cast<size_t>(n.length * RATE);
    double phase = 0;
    for (size_t i = 0; i < count && first + i < out.size(); ++i) {
        double t = double(i) / RATE;
        double progress = n.length > 0 ? t / n.length : 0;
        // A held note skips the glide's pow: pow(1, x) is exactly 1, so the samples stay the same.
        double freq =
            n.freqTo == n.freqFrom ? n.freqFrom : n.freqFrom * std::pow(n.freqTo / n.freqFrom, progress);
        // Depth in semitones becomes a frequency ratio: 0.15 swings the pitch by up to
        // 2^(0.15/12), about 0.9 % either way.
        if (n.vibrato > 0) freq *= std::pow(2.0, n.vibrato * std::sin(2 * PI * 6 * t) / 12.0);
        // The phase is summed sample by sample, not computed as frequency times t, so a glide or
        // vibrato bends the pitch without a jump in the wave.
        phase += 2 * PI * freq / RATE;
        // Linear rise to 1, then a fall to about 37 % after each further `decay` seconds. An
        // attack of 0 skips the division; `decay` must be above 0.
        double env = t < n.attack ? t / n.attack : std::exp(-(t - n.attack) / n.decay);
        // A short fade at the very end so no note stops on a click.
        double tail = std::min(1.0, (n.length - t) / 0.004);
        out[first + i] += n.amp * env * tail * oscillator(n.wave, phase);
    }
}

// Deterministic noise, so a rebuild gives the same bytes.
class Noise {
public:
    double next() {
        // Relies on unsigned wrap-around at 32 bits. The low 8 bits, the least random in such a
        // generator, are dropped, and the other 24 map to -1 up to just below 1.
        mState = mState * 1664525u + 1013904223u;
        return double(mState >> 8) / double(1u << 24) * 2.0 - 1.0;
    }

private:
    uint32_t mState = 0x4b6f7272u;
};

// Noise through a one-pole low-pass; `brightness` 0..1 sets the cut-off.
void addNoise(Samples& out, double start, double length, double amp, double decay, double brightness,
              Noise& noise) {
    size_t first = static_cast<size_t>(start * RATE);
    size_t count = static_cast<size_t>(length * RATE);
    double y = 0;
    for (size_t i = 0; i < count && first + i < out.size(); ++i) {
        double t = double(i) / RATE;
        // Moves y towards the new noise value by that fraction: 1 passes the noise unchanged, 0.25
        // goes a quarter of the way and so dulls it.
        y += brightness * (noise.next() - y);
        double tail = std::min(1.0, (length - t) / 0.004);
        out[first + i] += amp * std::exp(-t / decay) * tail * y;
    }
}

// Equal temperament around note 69 at 440 Hz: 12 notes up doubles it, so 81 gives 880.
double midi(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

void normalise(Samples& s, double peak) {
    double max = 0;
    for (double v : s)
        max = std::max(max, std::fabs(v));
    // A silent or empty clip stays as it is; scaling it would divide by zero.
    if (max <= 0) return;
    for (double& v : s)
        v *= peak / max;
}

// A clip as the parts that add into its samples, in order, so it can be rendered a few parts
// at a time; the same parts in the same order give the same samples.
struct Score {
    explicit Score(double seconds) : samples(silence(seconds)) {}
    // The note is captured by value because the part runs later, when the caller's temporary is
    // gone.
    void note(const Note& n) {
        parts.push_back([n](Samples& s, Noise&) { addNote(s, n); });
    }
    void noise(double start, double length, double amp, double decay, double brightness) {
        parts.push_back(
            [=](Samples& s, Noise& noise) { addNoise(s, start, length, amp, decay, brightness, noise); });
    }
    // Queues a pass over the whole buffer. It sees just what earlier parts have added, so it
    // belongs after them.
    void then(std::function<void(Samples&)> f) {
        parts.push_back([f = std::move(f)](Samples& s, Noise&) { f(s); });
    }
    Samples samples;
    std::vector<std::function<void(Samples&, Noise&)>> parts;
};

// Amplitudes here and in the other makers matter relative to each other; the final level comes
// from the peak in MAKERS.
Score click() {
    Score s(0.06);
    s.note({0, 0.06, 1500, 1300, Wave::Sine, 0.8, 0.001, 0.010});
    s.note({0, 0.03, 3000, 2800, Wave::Sine, 0.25, 0.001, 0.006});
    return s;
}

Score shoot() {
    Score s(0.2);
    // Both tones glide by the same ratio over the same time, so the second stays an octave above
    // the first.
    s.note({0, 0.2, 330, 900, Wave::Square, 0.35, 0.004, 0.07});
    s.note({0, 0.2, 660, 1800, Wave::Sine, 0.2, 0.004, 0.05});
    s.noise(0, 0.12, 0.15, 0.04, 0.5);
    return s;
}

Score onMerge() {
    Score s(0.4);
    for (auto [at, note] : {std::pair{0.0, 76}, std::pair{0.07, 83}}) {
        double f = midi(note);
        s.note({at, 0.4 - at, f, f, Wave::Sine, 0.5, 0.003, 0.12});
        s.note({at, 0.2, f * 2.76, f * 2.76, Wave::Sine, 0.12, 0.002, 0.04}); // bell partial
    }
    return s;
}

Score getCoin() {
    Score s(0.45);
    // The decay is far longer than the note, which therefore holds nearly level until its closing
    // fade, 10 ms into the next note.
    s.note({0, 0.08, midi(83), midi(83), Wave::Square, 0.35, 0.002, 0.5});
    s.note({0.07, 0.38, midi(88), midi(88), Wave::Square, 0.35, 0.002, 0.15});
    return s;
}

// A dull double knock: the column is full and takes nothing.
Score full() {
    Score s(0.18);
    s.note({0, 0.08, 180, 150, Wave::Square, 0.45, 0.002, 0.03});
    s.note({0.09, 0.09, 150, 120, Wave::Square, 0.4, 0.002, 0.035});
    return s;
}

Score hammer() {
    Score s(0.5);
    s.note({0, 0.5, 150, 45, Wave::Sine, 0.9, 0.002, 0.09});
    s.noise(0, 0.2, 0.6, 0.035, 0.25);
    s.note({0.005, 0.25, 2100, 2050, Wave::Sine, 0.12, 0.001, 0.05});
    s.note({0.005, 0.25, 3170, 3100, Wave::Sine, 0.08, 0.001, 0.04});
    return s;
}

Score hand() {
    Score s(0.65);
    int notes[] = {72, 76, 79, 84};
    for (int i = 0; i < 4; ++i) {
        double f = midi(notes[i]);
        s.note({i * 0.09, 0.65 - i * 0.09, f, f, Wave::Triangle, 0.4, 0.004, 0.14});
        s.note({i * 0.09, 0.3, f * 2, f * 2, Wave::Sine, 0.1, 0.004, 0.06});
    }
    return s;
}

Score redCreate() {
    Score s(0.95);
    // Used while building the score, apart from the render's own Noise. Its fixed start gives the
    // same jitter each time.
    Noise noise;
    s.note({0, 0.95, midi(60), midi(72), Wave::Triangle, 0.25, 0.15, 0.5, 0.15});
    int sparkle[] = {84, 88, 91, 96, 91, 93, 96, 100};
    for (int i = 0; i < 8; ++i) {
        double f = midi(sparkle[i]);
        // The jitter is at most 0.02 s, so the first start stays positive. The last sparkle runs
        // past 0.95 s and is cut there.
        double at = 0.05 + i * 0.1 + 0.02 * noise.next();
        s.note({at, 0.3, f, f, Wave::Sine, 0.22, 0.002, 0.06});
    }
    return s;
}

Score redOpen() {
    Score s(1.25);
    for (int note : {60, 64, 67}) {
        double f = midi(note);
        s.note({0, 0.35, f, f, Wave::Saw, 0.2, 0.01, 0.2});
    }
    // The higher chord enters at 0.3 s, while the first still sounds until 0.35 s.
    for (int note : {72, 76, 79, 84}) {
        double f = midi(note);
        s.note({0.3, 0.95, f, f, Wave::Saw, 0.17, 0.02, 0.35, 0.1});
    }
    s.note({0.3, 0.95, midi(48), midi(48), Wave::Sine, 0.35, 0.01, 0.4});
    return s;
}

// Eight bars of 4/4 at 120 beats a minute (16 s), C - Am - F - G twice; ends on a bar line
// so the player can loop it.
Score music() {
    constexpr double beat = 0.5;
    constexpr int bars = 8;
    Score s(bars * 4 * beat);
    const int roots[] = {48, 45, 41, 43};
    const int chords[][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    // Pentatonic phrases, one per bar, as scale steps of C major pentatonic; -1 rests.
    const int pentatonic[] = {72, 74, 76, 79, 81, 84, 86, 88};
    // One row per bar, so a change to `bars` needs as many rows. Entries index `pentatonic`, and
    // each step lasts half a beat, 0.25 s.
    const int phrases[][8] = {{0, 2, 3, 2, 4, 3, 2, -1}, {4, 3, 2, 0, 2, -1, 1, 2}, {0, 1, 2, 4, 3, 2, 1, -1},
                              {3, 4, 5, 4, 3, -1, 2, 1}, {2, 3, 4, 5, 4, 3, 2, -1}, {4, 5, 6, 5, 4, -1, 3, 2},
                              {1, 2, 3, 2, 0, 2, 1, -1}, {3, 2, 1, 0, 1, -1, 0, -1}};
    for (int bar = 0; bar < bars; ++bar) {
        double start = bar * 4 * beat;
        int chord = bar % 4;
        for (int b = 0; b < 4; ++b) {
            double f = midi(roots[chord]);
            s.note({start + b * beat, beat * 0.95, f, f, Wave::Triangle, 0.35, 0.01, 0.25});
        }
        for (int note : chords[chord]) {
            double f = midi(note);
            s.note({start, 4 * beat, f, f, Wave::Sine, 0.08, 0.3, 2.5, 0.05});
        }
        for (int step = 0; step < 8; ++step) {
            int degree = phrases[bar][step];
            if (degree < 0) continue;
            double f = midi(pentatonic[degree]);
            s.note({start + step * beat / 2, beat / 2 * 0.9, f, f, Wave::Triangle, 0.22, 0.005, 0.12});
        }
    }
    // Soft edges at the loop point.
    s.then([](Samples& out) {
        size_t edge = RATE / 100;
        for (size_t i = 0; i < edge; ++i) {
            double g = double(i) / edge;
            out[i] *= g;
            out[out.size() - 1 - i] *= g;
        }
    });
    return s;
}

struct Maker {
    ClipInfo info;
    Score (*make)();
    double peak;
};

// The seconds repeat the length each maker gives its Score; change both together.
const Maker MAKERS[] = {
    {{"Click", 0.06}, click, 0.7},         {{"Shoot", 0.2}, shoot, 0.8},
    {{"OnMerge", 0.4}, onMerge, 0.8},      {{"GetCoin", 0.45}, getCoin, 0.7},
    {{"Hammer", 0.5}, hammer, 0.9},        {{"Hand", 0.65}, hand, 0.8},
    {{"redCreate", 0.95}, redCreate, 0.8}, {{"redOpen", 1.25}, redOpen, 0.8},
    {{"Full", 0.18}, full, 0.7},           {{"Music", 16.0}, music, 0.6},
};

} // namespace

const std::vector<ClipInfo>& clips() {
    static const std::vector<ClipInfo> all = [] {
        std::vector<ClipInfo> out;
        for (const Maker& m : MAKERS)
            out.push_back(m.info);
        return out;
    }();
    return all;
}

struct ClipRender::State {
    Score score{0};
    Noise noise;
    size_t next = 0;
    double peak = 0;
};

// An unknown name leaves the Score empty: step() then returns true at once and samples() is empty.
ClipRender::ClipRender(std::string_view name) : mState(std::make_unique<State>()) {
    for (const Maker& m : MAKERS) {
        if (name != m.info.name) continue;
        mState->score = m.make();
        mState->peak = m.peak;
        return;
    }
}

ClipRender::~ClipRender() = default;

// Runs at most `parts` parts and returns true once the clip is finished. Click has two parts, so
// step(1) returns false, then true.
bool ClipRender::step(size_t parts) {
    State& s = *mState;
    auto& all = s.score.parts;
    for (; parts > 0 && s.next < all.size(); --parts)
        all[s.next++](s.score.samples, s.noise);
    if (s.next < all.size()) return false;
    // Clearing the queue marks the clip as finished, so further calls do not scale it again.
    if (!all.empty()) {
        normalise(s.score.samples, s.peak);
        all.clear();
        s.next = 0;
    }
    return true;
}

// Until step() has returned true this is a partial, unscaled mix. The reference is to the render's
// own buffer.
const std::vector<double>& ClipRender::samples() const {
    return mState->score.samples;
}

std::vector<double> render(std::string_view name) {
    ClipRender clip(name);
    clip.step(SIZE_MAX);
    // Returns a copy, as the buffer goes away with `clip`.
    return clip.samples();
}

} // namespace km::ClipSynth
