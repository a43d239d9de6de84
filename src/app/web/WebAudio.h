#pragma once
// The page's sound through WebAudio. The clips are rendered in the page from the game's own
// synthesiser (audio/ClipSynth), one a task once the first frame is on screen, so the site
// ships no audio. Browsers start sound only from a player's gesture: the audio context is made
// on the first touch, click or key; effects before it can play are dropped (also while a
// context made without the browser's leave still waits), the music the game asked for
// starts then, from its start, unless stopped meanwhile (muted, it starts silent).
// Volumes and mutes come as the sound manager gives them to the device.
#include <cstdint>
#include <string>

namespace km {

class SoundMgr;

namespace WebAudio {
void install();
// Makes the synthesised clips known to the sound manager, where no clip of that name is.
void registerClips(SoundMgr& sounds);
// Starts rendering the clips, one a task; the first drawn frame calls it.
void startRendering();
void play(const std::string& name, float volume, bool loop, uint64_t voice);
void stop(uint64_t voice);
void setVolume(uint64_t voice, float volume);
} // namespace WebAudio

} // namespace km
