#pragma once
// Base of every game behaviour: hooks the frame loop calls, routines and delayed calls
// that end with the behaviour.
#include "engine/Callback.h"
#include "engine/GameObject.h"
#include "engine/Routine.h"

#include <functional>

namespace km {

class FieldBinder;

class Behaviour : public Component {
public:
    ~Behaviour() override;

    virtual void awake() {}
    virtual void onEnable() {}
    virtual void start() {}
    virtual void update() {}
    virtual void onDisable() {}
    virtual void onDestroy() {}
    virtual void onApplicationFocus(bool /*focused*/) {}
    virtual void onApplicationQuit() {}
    // Fields set by the UI asset the behaviour came from.
    virtual void bindFields(const FieldBinder& /*fields*/) {}

    void setEnabled(bool enabled) override;
    bool isActiveAndEnabled() const { return enabled() && gameObject().activeInHierarchy(); }

    // Runs the routine at once up to its first wait.
    TaskHandle startRoutine(Routine routine);
    void stopRoutine(TaskHandle handle);
    void stopAllRoutines();
    // Calls `action` after `seconds` of game time, unless cancelled or this behaviour is gone.
    TaskHandle invokeLater(double seconds, Callback action);
    void cancelInvoke(TaskHandle handle);

    // Engine state.
    bool mAwoken = false;
    bool mStarted = false;
    bool mEnabledNotified = false;
};

} // namespace km
