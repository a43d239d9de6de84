// The JSON records the game reads besides the board: the stored server settings, the
// settings file, the JSON bridge (with its way back to text), and the stored times and
// amounts. The first byte picks the reader; every input is also read as a login body.
#include "FuzzSupport.h"

#include "economy/DataManager.h"
#include "engine/MemoryPrefs.h"
#include "net/HttpDataManager.h"
#include "net/ServerRecords.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "platform/wallclock.h"
#include "tables/JsonForLink.h"

using namespace km;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static MemoryPrefs prefs;
    Prefs::install(&prefs);
    std::string input = fuzz::text(data + 1, size - 1);
    {
        // The login body's reader without the tree reads every text as the tree's reader does.
        LoginRequest direct, viaTree;
        bool treeRead = false;
        nlohmann::json doc = nlohmann::json::parse(input, nullptr, false);
        if (doc.is_object()) {
            try {
                readJson(doc, viaTree);
                treeRead = true;
            } catch (const std::exception&) {
            }
        }
        fuzz::require(readJsonText(input, direct) == treeRead, "the login body reads as the tree reads it");
        if (treeRead)
            fuzz::require(compactText(toJson(direct)) == compactText(toJson(viaTree)),
                          "the login body's members are the tree's");
    }
    switch (data[0] % 5) {
    case 0: {
        prefs.setString(HttpDataManager::KEY_CONFIG, input);
        ConfigInfo info = HttpDataManager::GetConfigInfo();
        fuzz::require(info.closeDialog() >= 0, "an interstitial every n give-ups, n never negative");
        info.redDialogShow();
        break;
    }
    case 1: {
        std::string error;
        Settings::fromText(input, Settings{}, &error);
        break;
    }
    case 2: {
        auto table = JsonForLink::ExportJson(input);
        if (!table) break;
        auto text = JsonForLink::ImportJson(LooseValue(*table));
        fuzz::require(text.has_value(), "a table read from JSON writes back");
        auto again = JsonForLink::ExportJson(*text);
        fuzz::require(again && *again == *table, "a table written and read again is the same");
        break;
    }
    case 3: {
        auto list = JsonForLink::ExportJsonToArrayList(input);
        if (!list) break;
        auto text = JsonForLink::ImportJson(LooseValue(*list));
        fuzz::require(text.has_value(), "a list read from JSON writes back");
        auto again = JsonForLink::ExportJsonToArrayList(*text);
        fuzz::require(again && *again == *list, "a list written and read again is the same");
        break;
    }
    case 4: {
        if (auto t = LocalDateTime::parse(input)) {
            auto back = LocalDateTime::parse(t->toString());
            fuzz::require(back && *back == *t, "a stored time reads back as written");
        }
        prefs.setString(DataManager::KEY_MONEY, input);
        DataManager::getMoney();
        break;
    }
    }
    return 0;
}
