/*
 * Holds one process-wide Settings value and builds new ones by laying JSON text over a base. load
 * reads a file and hands its text to fromText, which copies the base and overwrites only the
 * fields the text supplies with the right type. Neither touches the installed value: a result
 * takes effect only once the caller passes it to install, after which get returns it.
 */
#include "platform/settings.h"

#include "engine/JsonParse.h"
#include "platform/resources.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace km {

namespace {
Settings& installed() {
    static Settings s;
    return s;
}

// Leaves out as it was when the section or key is absent or has another type, which is how a base
// value survives a partial file.
void read(const nlohmann::json& doc, const char* section, const char* key, std::string& out) {
    auto sec = doc.find(section);
    if (sec == doc.end() || !sec->is_object()) return;
    auto it = sec->find(key);
    if (it != sec->end() && it->is_string()) out = it->get<std::string>();
}
} // namespace

const Settings& Settings::get() {
    return installed();
}
void Settings::install(Settings settings) {
    // Assigns into the same object, so references handed out earlier by get see the new values.
    installed() = std::move(settings);
}

std::string Settings::defaultPath() {
    return std::string(KORRIMO_ASSET_DIR) + "/../config/settings.json";
}

Settings Settings::fromText(const std::string& text, const Settings& base, std::string* error) {
    nlohmann::json doc = km::parseJson(text);
    // Broken text comes back from parseJson as a discarded value, which is no object either, so
    // both cases end with base.
    if (!doc.is_object()) {
        if (error) *error = "settings file is not a JSON object";
        return base;
    }
    Settings s = base;
    read(doc, "server", "type", s.serverType);
    read(doc, "server", "base_url_release", s.baseUrlRelease);
    read(doc, "server", "base_url_test", s.baseUrlTest);
    read(doc, "cipher", "key", s.cipherKey);
    read(doc, "cipher", "iv", s.cipherIv);
    read(doc, "ads", "app_id", s.adAppId);
    read(doc, "ads", "app_key", s.adAppKey);
    read(doc, "ads", "interstitial", s.adInterstitial);
    read(doc, "ads", "new_interstitial", s.adNewInterstitial);
    read(doc, "ads", "reward", s.adReward);
    read(doc, "ads", "banner", s.adBanner);
    read(doc, "ads", "native", s.adNative);
    read(doc, "analytics", "app_id", s.analyticsAppId);
    read(doc, "analytics", "attribution_dev_key", s.attributionDevKey);
    read(doc, "analytics", "collector_url", s.collectorUrl);
    read(doc, "pages", "privacy", s.urlYsxy);
    read(doc, "pages", "user_agreement", s.urlYhxy);
    if (auto it = doc.find("channel"); it != doc.end() && it->is_string()) s.channel = it->get<std::string>();
    if (auto it = doc.find("package_id"); it != doc.end() && it->is_string())
        s.packageId = it->get<std::string>();
    if (auto it = doc.find("debug_log"); it != doc.end() && it->is_boolean()) s.debugLog = it->get<bool>();
    return s;
}

Settings Settings::load(const std::string& path, const Settings& base, std::string* error) {
    std::optional<std::string> text = Resources::readWholeFile(path);
    if (!text) {
        if (error) *error = "cannot read settings file " + path;
        return base;
    }
    return fromText(*text, base, error);
}

} // namespace km
