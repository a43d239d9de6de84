#include "app/web/WebAudio.h"

#include "audio/ClipSynth.h"
#include "audio/SoundMgr.h"

#include <emscripten/emscripten.h>

#include <memory>
#include <vector>

// clang-format off
// Module.kmAudio: the clips (rendered samples, then buffers once the context exists), the
// voices playing, and stats() for tests: the context's state, the clips ready, the plays, the
// loops with their gains and the seconds each has played, the output's peak since the last look and the longest render.
EM_JS(void, km_js_audio_install, (), {
    if (Module.kmAudio) return;
    var clips = {}, voices = {}, waiting = {}, played = {};
    var ctx = null, master = null, meter = null, meterData = null;
    function buffer(name) {
        var c = clips[name];
        if (!c || !ctx) return null;
        if (!c.buffer) {
            c.buffer = ctx.createBuffer(1, c.samples.length, c.rate);
            c.buffer.getChannelData(0).set(c.samples);
        }
        return c.buffer;
    }
    // Only on a running context: one still waiting for a gesture (made by an event that gave
    // no activation) or suspended by the system would play it late, effects piled up at once.
    function start(name, volume, loop, voice) {
        if (!ctx || ctx.state !== "running") return false;
        var b = buffer(name);
        if (!b) return false;
        var source = ctx.createBufferSource();
        source.buffer = b;
        source.loop = loop;
        var gain = ctx.createGain();
        gain.gain.value = volume;
        source.connect(gain);
        gain.connect(master);
        var v = { name: name, source: source, gain: gain, loop: loop, began: ctx.currentTime };
        voices[voice] = v;
        source.onended = function () { if (voices[voice] === v) delete voices[voice]; };
        source.start();
        played[name] = (played[name] || 0) + 1;
        return true;
    }
    // Loops asked for before sound could play (the music) start now, from their start.
    function startWaiting() {
        for (var voice in waiting) {
            var w = waiting[voice];
            if (start(w.name, w.volume, true, voice)) delete waiting[voice];
        }
    }
    function unlock() {
        if (ctx) { if (ctx.state === "suspended") ctx.resume(); return; }
        var Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return;
        try { ctx = new Context(); } catch (e) { return; }
        master = ctx.createGain();
        meter = ctx.createAnalyser();
        meter.fftSize = 2048;
        meterData = new Float32Array(meter.fftSize);
        master.connect(meter);
        meter.connect(ctx.destination);
        ctx.onstatechange = startWaiting;
        if (ctx.state === "suspended") ctx.resume();
        startWaiting();
    }
    ["pointerdown", "touchend", "keydown"].forEach(function (type) {
        window.addEventListener(type, unlock, true);
    });
    Module.kmAudio = {
        renderMs: 0, // the longest task that rendered one clip
        addClip: function (name, samples, rate) {
            clips[name] = { samples: samples, rate: rate, buffer: null };
            startWaiting(); // loops whose clip was still being rendered
        },
        play: function (name, volume, loop, voice) {
            this.stop(voice);
            if (start(name, volume, loop, voice) || !loop) return;
            waiting[voice] = { name: name, volume: volume };
        },
        stop: function (voice) {
            delete waiting[voice];
            var v = voices[voice];
            if (!v) return;
            delete voices[voice];
            try { v.source.stop(); } catch (e) {}
            v.gain.disconnect();
        },
        // The page has stopped for good: every voice ends, and no loop waits to begin.
        silence: function () {
            for (var voice in voices) this.stop(voice);
            waiting = {};
            if (ctx) ctx.suspend();
        },
        volume: function (voice, volume) {
            if (waiting[voice]) waiting[voice].volume = volume;
            if (voices[voice]) voices[voice].gain.gain.value = volume;
        },
        stats: function () {
            var peak = 0;
            if (meter) {
                meter.getFloatTimeDomainData(meterData);
                for (var i = 0; i < meterData.length; ++i) peak = Math.max(peak, Math.abs(meterData[i]));
            }
            var loops = [];
            for (var voice in voices)
                if (voices[voice].loop) loops.push({ name: voices[voice].name, gain: voices[voice].gain.gain.value,
                                                     at: ctx.currentTime - voices[voice].began });
            for (var w in waiting) loops.push({ name: waiting[w].name, gain: waiting[w].volume, waiting: true });
            return { state: ctx ? ctx.state : "none", clips: Object.keys(clips).sort(), played: played, loops: loops,
                     peak: peak, renderMs: this.renderMs };
        }
    };
});
// A few notes a task, so no task holds the page for long; one clip after another.
EM_JS(void, km_js_audio_render_soon, (int count, int notesPerTask), {
    var next = 0;
    function one() {
        if (next >= count) return;
        var began = performance.now();
        if (Module._km_clip_step(next, notesPerTask)) {
            var n = Module._km_clip_length();
            var samples = new Float32Array(HEAPF32.buffer, Module._km_clip_samples(), n).slice();
            Module.kmAudio.addClip(UTF8ToString(Module._km_clip_name(next)), samples, Module._km_clip_rate());
            Module._km_clip_release();
            ++next;
        }
        Module.kmAudio.renderMs = Math.max(Module.kmAudio.renderMs, performance.now() - began);
        setTimeout(one, 0);
    }
    setTimeout(one, 0);
});
EM_JS(void, km_js_audio_play, (const char* name, double volume, int loop, double voice), {
    Module.kmAudio.play(UTF8ToString(name), volume, loop != 0, voice);
});
EM_JS(void, km_js_audio_stop, (double voice), {
    Module.kmAudio.stop(voice);
});
EM_JS(void, km_js_audio_volume, (double voice, double volume), {
    Module.kmAudio.volume(voice, volume);
});
// clang-format on

namespace km {

namespace {
constexpr int NOTES_PER_TASK = 6;
std::unique_ptr<ClipSynth::ClipRender> gRendering;
int gRenderingIndex = -1;
std::vector<float> gRendered;
bool gStarted = false;
} // namespace

namespace WebAudio {

void install() {
    km_js_audio_install();
}

void registerClips(SoundMgr& sounds) {
    for (const ClipSynth::ClipInfo& info : ClipSynth::clips()) {
        bool known = false;
        for (const std::vector<AudioClip>* list : {&sounds.sounds(), &sounds.musics()})
            for (const AudioClip& clip : *list)
                known = known || clip.name == info.name;
        if (known) continue;
        AudioClip clip{info.name, std::string("synth:") + info.name, float(info.seconds)};
        if (clip.length > SoundMgr::MAX_SOUND_SECONDS)
            sounds.AddMusic(clip);
        else
            sounds.AddSound(clip);
    }
}

void startRendering() {
    if (gStarted) return;
    gStarted = true;
    km_js_audio_render_soon(int(ClipSynth::clips().size()), NOTES_PER_TASK);
}

void play(const std::string& name, float volume, bool loop, uint64_t voice) {
    km_js_audio_play(name.c_str(), double(volume), loop ? 1 : 0, double(voice));
}

void stop(uint64_t voice) {
    km_js_audio_stop(double(voice));
}

void setVolume(uint64_t voice, float volume) {
    km_js_audio_volume(double(voice), double(volume));
}

} // namespace WebAudio
} // namespace km

extern "C" {

// The clips for the page's audio, rendered one at a time.
EMSCRIPTEN_KEEPALIVE const char* km_clip_name(int index) {
    const auto& clips = km::ClipSynth::clips();
    return index >= 0 && size_t(index) < clips.size() ? clips[size_t(index)].name : "";
}
EMSCRIPTEN_KEEPALIVE int km_clip_rate() {
    return km::ClipSynth::RATE;
}
// Renders up to `notes` more of clip `index`; 1 once it is whole, its samples then in
// km_clip_samples() (km_clip_length() of them) until km_clip_release().
EMSCRIPTEN_KEEPALIVE int km_clip_step(int index, int notes) {
    if (index != km::gRenderingIndex || !km::gRendering) {
        km::gRendering = std::make_unique<km::ClipSynth::ClipRender>(km_clip_name(index));
        km::gRenderingIndex = index;
    }
    if (!km::gRendering->step(size_t(notes > 0 ? notes : 1))) return 0;
    const std::vector<double>& samples = km::gRendering->samples();
    km::gRendered.assign(samples.begin(), samples.end());
    km::gRendering.reset();
    return 1;
}
EMSCRIPTEN_KEEPALIVE int km_clip_length() {
    return int(km::gRendered.size());
}
EMSCRIPTEN_KEEPALIVE const float* km_clip_samples() {
    return km::gRendered.data();
}
EMSCRIPTEN_KEEPALIVE void km_clip_release() {
    std::vector<float>().swap(km::gRendered);
}

} // extern "C"
