/*
 * Restores the vibration switch from the preferences store on waking, keeping it on when nothing
 * is stored, and saves each change at once.
 */
#include "audio/ShakeMgr.h"

#include "platform/prefs.h"

namespace km {

void ShakeMgr::awake() {
    MonoSingleton<ShakeMgr>::awake();
    PreferencesStore& prefs = Prefs::get();
    if (prefs.hasKey(KEY_SHAKE)) mIsOpen = prefs.getInt(KEY_SHAKE) != 0;
}

void ShakeMgr::OpenOrClose(bool bIsOpen) {
    mIsOpen = bIsOpen;
    Prefs::get().setInt(KEY_SHAKE, bIsOpen ? 1 : 0);
}

} // namespace km
