#include "engine/MemoryPrefs.h"

namespace km::Prefs {
namespace {
PreferencesStore* gStore = nullptr;
}
void install(PreferencesStore* store) {
    gStore = store;
}
PreferencesStore& get() {
    // A store is always there: before the app installs its own, writes go to memory.
    static MemoryPrefs fallback;
    return gStore ? *gStore : fallback;
}
} // namespace km::Prefs
