#pragma once
// The shipped game screen with its board, opened through the view manager on a fresh store,
// with a game manager that does not run its start-up (no loading screen).
#include "UiFixture.h"
#include "audio/ShakeMgr.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "ui/GameScenes.h"

namespace km::test {

class GameScreenTest : public UiTest {
protected:
    GameScreenTest() {
        GamePanel::mergeCount = 0;
        makeSoundMgr();
        gm = GameManager::Instance();
        gm->setEnabled(false);
    }

    // Opens the screen; it starts on the next frame and its deferred resume on the one after.
    GameScenes& open() {
        UIManager::Instance().openScenes("GameScenes");
        frames(2);
        screen = GameScenes::Instance();
        EXPECT_NE(screen, nullptr);
        return *screen;
    }

    GameObject& child(std::string_view name) const {
        GameObject* found = screen->gameObject().findChild(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    Text& text(std::string_view name) const { return *child(name).getComponent<Text>(); }

    bool shown(std::string_view path, std::string_view below) const {
        return child(below).findPath(path)->activeSelf();
    }

    GameManager* gm = nullptr;
    GameScenes* screen = nullptr;
};

} // namespace km::test
