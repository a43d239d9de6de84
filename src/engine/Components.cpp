/*
 * Implements the clicks, effects, box list and sound of the built-in components. A toggle switched
 * on has its ToggleGroup turn the others off before its own listeners run. Listener lists are
 * copied before they are called, so a listener can change them.
 */
#include "engine/Components.h"

#include "engine/Engine.h"

namespace km {

void Button::handlePointerClick(const PointerEvent&) {
    if (!interactable) return;
    auto listeners = onClick; // a listener may add or remove listeners
    for (auto& fn : listeners)
        fn();
}

void Toggle::setIsOnWithoutNotify(bool on) {
    mIsOn = on;
    if (GameObject* mark = checkmark.get()) mark->setActive(on);
}

void Toggle::setIsOn(bool on) {
    if (on == mIsOn) return;
    // A grouped toggle refuses to be switched off directly, which keeps a selection in place;
    // notifyOn gets past this through setIsOnWithoutNotify.
    if (!on && group && !group->allowSwitchOff) return;
    setIsOnWithoutNotify(on);
    if (on && group) group->notifyOn(this);
    auto listeners = onValueChanged;
    for (auto& fn : listeners)
        fn(on);
}

void Toggle::handlePointerClick(const PointerEvent&) {
    if (group && mIsOn && !group->allowSwitchOff) return;
    setIsOn(!mIsOn);
}

// Reaches only toggles below the group's own object that also point to this group.
void ToggleGroup::notifyOn(Toggle* toggle) {
    std::vector<Toggle*> toggles;
    gameObject().getComponentsInChildren(toggles, true);
    for (Toggle* t : toggles) {
        if (t == toggle || t->group != this || !t->isOn()) continue;
        t->setIsOnWithoutNotify(false);
        auto listeners = t->onValueChanged;
        for (auto& fn : listeners)
            fn(false);
    }
}

void ParticleEffect::play() {
    mPlaying = true;
    mElapsed = 0;
}

void ParticleEffect::stop() {
    if (!mPlaying) return;
    // Cleared before the callback, so onStopped may call play again without having its new run
    // cancelled here.
    mPlaying = false;
    if (onStopped) {
        auto callback = onStopped;
        callback();
    }
}

void ParticleEffect::update() {
    if (!mPlaying) return;
    mElapsed += Time::deltaTime();
    if (mElapsed + 1e-9 >= duration) stop();
}

namespace {
// Starts at 1 because an mVoice of 0 means no voice.
uint64_t gNextVoice = 1;
std::vector<BoxShape*> gBoxShapes;
} // namespace

BoxShape::BoxShape() : mListIndex(gBoxShapes.size()) {
    gBoxShapes.push_back(this);
}

// Removes without shifting: with A, B, C listed, destroying A moves C into slot 0, updates C's
// index and drops the tail.
BoxShape::~BoxShape() {
    BoxShape* last = gBoxShapes.back();
    gBoxShapes[mListIndex] = last;
    last->mListIndex = mListIndex;
    gBoxShapes.pop_back();
}

const std::vector<BoxShape*>& BoxShape::all() {
    return gBoxShapes;
}

AudioPlayer::~AudioPlayer() {
    // A player can outlive the engine, so its existence is checked first.
    if (mVoice && Engine::exists()) Engine::current().device().stopVoice(mVoice);
}

void AudioPlayer::setMute(bool mute) {
    mMute = mute;
    if (mVoice) Engine::current().device().setVoiceVolume(mVoice, mVolume, mMute);
}

void AudioPlayer::setVolume(float volume) {
    mVolume = volume < 0 ? 0 : (volume > 1 ? 1 : volume);
    if (mVoice) Engine::current().device().setVoiceVolume(mVoice, mVolume, mMute);
}

void AudioPlayer::play() {
    Device& device = Engine::current().device();
    if (mVoice) device.stopVoice(mVoice);
    mVoice = gNextVoice++;
    mStartedAt = Time::realtimeSinceStartup();
    device.playClip(clip, mVolume, mMute, loop, mVoice);
}

void AudioPlayer::stop() {
    if (mVoice) Engine::current().device().stopVoice(mVoice);
    mVoice = 0;
    mStartedAt = -1;
}

// Judged by the clock, since mVoice stays set after a clip runs out: a 2-second clip started at 10
// stops counting as playing at 12.
bool AudioPlayer::isPlaying() const {
    if (mStartedAt < 0) return false;
    if (loop) return true;
    return Time::realtimeSinceStartup() - mStartedAt < double(clip.length) - 1e-9;
}

} // namespace km
