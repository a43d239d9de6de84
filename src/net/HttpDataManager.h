#pragma once
// The server's settings and the last login answer, as last stored.
#include "platform/money.h"

#include <string>

namespace km {

struct ConfigInfo {
    std::string red_dialog_show = "5"; // merged neighbours needed before the next envelope
    std::string close_dialog = "1";    // every how many give-ups an interstitial shows; "0" never

    // Integer values; a member that is not a decimal integer falls back to its default.
    int redDialogShow() const;
    int closeDialog() const;
};

struct LoginResponse;

class HttpDataManager {
public:
    static constexpr const char* KEY_CONFIG = "key_config";
    static constexpr const char* KEY_USER = "key_user";
    static void saveConfig(const ConfigInfo& info);
    // Reads the store again on every call; defaults until a settings answer was stored.
    static ConfigInfo GetConfigInfo();
    // The server's balance replaces the local one (an answer without one leaves it), then the
    // whole answer is stored.
    // `credited`: what the player earned locally since the login was sent, kept on top.
    static void saveUser(const LoginResponse& response, const Money& credited = Money());
    // The stored answer; without one (or unreadable), money 0.01 and everything else empty.
    static LoginResponse getUser();
    static bool hasUser();
};

} // namespace km
