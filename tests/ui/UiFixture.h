#pragma once
// A 1080 x 1920 screen with a "Canvas" root that takes the pointer, an in-memory preferences
// store, a recording log, a sound manager set up as in the main scene (its clips are the
// generated ones) and fresh bus and view manager. Views open through the real view manager.
#include "audio/SoundMgr.h"
#include "engine/Components.h"
#include "engine/EngineFixture.h"
#include "engine/Input.h"
#include "engine/MemoryPrefs.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"
#include "gameplay/RegisterGameplay.h"
#include "gameplay/SaveManager.h"
#include "platform/log.h"
#include "platform/resources.h"
#include "ui/RegisterUi.h"
#include "ui/Tips.h"
#include "ui/UIManager.h"

#include <algorithm>
#include <string>
#include <vector>

namespace km::test {

class UiTest : public EngineTest {
protected:
    UiTest() {
        Prefs::install(&prefs);
        Log::setSink(&logs);
        EventBus::ResetForTests();
        UIManager::ResetForTests();
        SaveManager::ResetForTests();
        UiAssets::clearCache();
        registerUiBehaviours();
        registerGameplayBehaviours();
        canvas = &engine->createObject("Canvas");
        canvas->rect().sizeDelta = {1080, 1920};
        canvas->rect().anchoredPosition = {540, 960};
        canvas->addComponent<HitTester>();
        SoundMgr::takePlayedSounds();
        Tips::forgetLastText();
    }
    ~UiTest() override {
        // The scene goes first: its widgets unregister from the bus as they are destroyed.
        engine.reset();
        Resources::clearMemoryAssets();
        UiAssets::clearCache();
        UIManager::ResetForTests();
        SaveManager::ResetForTests();
        EventBus::ResetForTests();
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }

    // The sound manager as the main scene has it: a music player and one effect player.
    SoundMgr& makeSoundMgr() {
        GameObject* object =
            UiAssets::instantiateText(R"({"name": "SoundMgr", "components": [{"type": "SoundMgr"}],
            "children": [{"name": "BGM", "components": [{"type": "AudioPlayer"}]},
                         {"name": "Sound", "components": [{"type": "AudioPlayer"}]}]})");
        return *object->getComponent<SoundMgr>();
    }

    std::vector<std::string> playedClips() const {
        std::vector<std::string> names;
        for (const auto& p : device->played)
            names.push_back(p.clip);
        return names;
    }

    size_t warningsContaining(std::string_view text) const {
        return size_t(
            std::count_if(logs.lines.begin(), logs.lines.end(), [&](const RecordingLogSink::Line& l) {
                return l.level == LogLevel::Warning && l.text.find(text) != std::string::npos;
            }));
    }

    size_t errorsContaining(std::string_view text) const {
        return size_t(
            std::count_if(logs.lines.begin(), logs.lines.end(), [&](const RecordingLogSink::Line& l) {
                return l.level == LogLevel::Error && l.text.find(text) != std::string::npos;
            }));
    }

    GameObject* layer(std::string_view name) const {
        for (size_t i = 0; i < canvas->childCount(); ++i)
            if (canvas->child(i)->name() == name) return canvas->child(i);
        return nullptr;
    }

    MemoryPrefs prefs;
    RecordingLogSink logs;
    GameObject* canvas = nullptr;
};

} // namespace km::test
