/*
 * Keeps two JSON texts in the preferences store, the settings and the last login answer, and turns
 * them back into records on request. Settings stay strings until the ConfigInfo getters turn them
 * into integers, with defaults for unreadable values. Saving a login answer first passes its
 * balance, when it has one, to DataManager.
 */
#include "net/HttpDataManager.h"

#include "economy/DataManager.h"
#include "engine/JsonParse.h"
#include "net/ServerRecords.h"
#include "platform/prefs.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace km {

namespace {
// The whole text has to be a number: "12" gives 12, while "12a" stops short of the end and " 12"
// or "+12" fails at once.
bool parseInt(const std::string& text, int& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}
int intOr(const std::string& text, int fallback) {
    int v = 0;
    return parseInt(text, v) ? v : fallback;
}
// A number and its quoted form come out alike: 7 and "7" both give "7". A fraction, a boolean or
// null gives the fallback.
std::string memberText(const nlohmann::json& doc, const char* key, const char* fallback) {
    auto it = doc.find(key);
    if (it == doc.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return fallback;
}
} // namespace

int ConfigInfo::redDialogShow() const {
    return intOr(red_dialog_show, 5);
}
// Zero passes through, since it means never; "-3" becomes 1.
int ConfigInfo::closeDialog() const {
    int v = intOr(close_dialog, 1);
    return v < 0 ? 1 : v;
}

void HttpDataManager::saveConfig(const ConfigInfo& info) {
    Prefs::get().setString(KEY_CONFIG, compactText(toJson(info)));
}

ConfigInfo HttpDataManager::GetConfigInfo() {
    // The board asks on every settled shot; the stored text changes rarely, so its last
    // reading is kept and parsed again only when the text differs. Main thread only.
    static std::string text, parsedText;
    static ConfigInfo parsed;
    static bool any = false;
    Prefs::get().readString(KEY_CONFIG, text);
    if (any && text == parsedText) return parsed;
    ConfigInfo info;
    if (!text.empty()) {
        nlohmann::json doc = km::parseJson(text);
        if (doc.is_object()) {
            info.red_dialog_show = memberText(doc, "red_dialog_show", "5");
            info.close_dialog = memberText(doc, "close_dialog", "1");
        }
    }
    // Kept even when the text was no object, so an unreadable text is parsed once and then
    // answered with the defaults.
    parsedText = text;
    parsed = info;
    any = true;
    return info;
}

void HttpDataManager::saveUser(const LoginResponse& response, const Money& credited) {
    // An answer without a balance says nothing about it: 0.00 would wipe the player's.
    if (response.moneyGiven) DataManager::resetMoney(response.money, credited);
    Prefs::get().setString(KEY_USER, compactText(toJson(response)));
}

LoginResponse HttpDataManager::getUser() {
    LoginResponse user;
    user.money = 0.01;
    std::string text = Prefs::get().getString(KEY_USER);
    if (text.empty()) return user;
    nlohmann::json doc = km::parseJson(text);
    // Read into a second record: a throw halfway leaves user with its defaults instead of half
    // filled.
    LoginResponse stored;
    try {
        readJson(doc, stored);
    } catch (const std::exception&) {
        return user;
    }
    return stored;
}

bool HttpDataManager::hasUser() {
    return !Prefs::get().getString(KEY_USER).empty();
}

} // namespace km
