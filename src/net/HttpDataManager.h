#pragma once
// The server's settings as last stored. The calls that fetch them arrive with the client.
#include <string>

namespace km {

struct ConfigInfo {
    std::string red_dialog_show = "5"; // merged neighbours needed before the next envelope
    std::string close_dialog = "1";    // every how many give-ups an interstitial shows; "0" never

    // Integer values; a member that is not a decimal integer falls back to its default.
    int redDialogShow() const;
    int closeDialog() const;
};

class HttpDataManager {
public:
    static constexpr const char* KEY_CONFIG = "key_config";
    static void saveConfig(const ConfigInfo& info);
    // Reads the store again on every call; defaults until a settings answer was stored.
    static ConfigInfo GetConfigInfo();
};

} // namespace km
