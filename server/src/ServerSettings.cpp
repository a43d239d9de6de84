/*
 * Builds the server's settings, either from the game's own development settings or from a JSON
 * file laid over built-in values. The small readers share one contract: an absent section or key
 * leaves the target as it was, and a wrong type or range throws. Loading therefore sets the
 * fallbacks first, overlays the file section by section, and runs the final check last, once the
 * values it judges are settled.
 */
#include "ServerSettings.h"

#include "Cors.h"

#include "net/AesCbcUtil.h"
#include "platform/settings.h"

#include <boost/asio/ip/address.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace km::server {

namespace {
using nlohmann::json;

// Null stands for an absent section, which the readers accept. The pointer leads into `doc`, so it
// is good only while `doc` lives unchanged.
const json* section(const json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end()) return nullptr;
    if (!it->is_object()) throw std::runtime_error(std::string("\"") + name + "\" must be an object");
    return &*it;
}

void text(const json* sec, const char* key, std::string& out) {
    if (!sec) return;
    auto it = sec->find(key);
    if (it == sec->end()) return;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a string");
    out = it->get<std::string>();
}

// The bounds are inclusive and must fit T, because the value is cast to it after the test.
template <class T> void number(const json* sec, const char* key, T& out, long long lo, long long hi) {
    if (!sec) return;
    auto it = sec->find(key);
    if (it == sec->end()) return;
    // A value written as 5.0 is a float to the JSON library and is refused. An unsigned number too
    // large for long long turns negative in the conversion, so it falls below `lo` for the bounds
    // used here, none of which is negative.
    if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi)
        throw std::runtime_error(std::string("\"") + key + "\" must be an integer from " +
                                 std::to_string(lo) + " to " + std::to_string(hi));
    out = T(it->get<long long>());
}

void real(const json* sec, const char* key, double& out, double lo, double hi) {
    if (!sec) return;
    auto it = sec->find(key);
    if (it == sec->end()) return;
    // Integers pass too, so 1 and 1.0 mean the same. The negated range test also turns down a
    // value that compares false with everything.
    if (!it->is_number() || !(it->get<double>() >= lo && it->get<double>() <= hi))
        throw std::runtime_error(std::string("\"") + key + "\" must be a number from " + std::to_string(lo) +
                                 " to " + std::to_string(hi));
    out = it->get<double>();
}

void addresses(const json* sec, const char* key, std::vector<std::string>& out) {
    if (!sec) return;
    auto it = sec->find(key);
    if (it == sec->end()) return;
    if (!it->is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be a list of addresses");
    // The file's list replaces what was there instead of adding to it, so an empty list means no
    // addresses.
    out.clear();
    for (const json& a : *it) {
        boost::system::error_code ec;
        if (a.is_string()) {
            auto parsed = boost::asio::ip::make_address(a.get<std::string>(), ec);
            // Kept in the form the server prints a peer's address, so the two compare as text.
            if (!ec) {
                // For example "0:0:0:0:0:0:0:1" is stored as "::1". An entry that is no string or
                // does not parse falls through to the throw below.
                out.push_back(parsed.to_string());
                continue;
            }
        }
        throw std::runtime_error(std::string("\"") + key + "\" must be a list of IP addresses");
    }
}

bool knownFormat(const std::string& f) {
    return f == "rewarded" || f == "interstitial" || f == "banner" || f == "native";
}

// Reads the whole list or throws at the first bad entry. A missing id or format stays empty and
// fails its test below, while a missing title is accepted as empty.
std::vector<AdCreative> creatives(const json& list) {
    if (!list.is_array()) throw std::runtime_error("\"ad_creatives\" must be an array");
    std::vector<AdCreative> out;
    for (const json& c : list) {
        if (!c.is_object()) throw std::runtime_error("\"ad_creatives\" must hold objects");
        AdCreative a;
        text(&c, "id", a.id);
        text(&c, "title", a.title);
        text(&c, "format", a.format);
        // Sizes count bytes, not characters: a Chinese character takes three in UTF-8, so a title
        // of 256 bytes holds at most 85 of them.
        if (a.id.empty() || a.id.size() > 64)
            throw std::runtime_error("an ad creative needs an id of 1 to 64 bytes");
        if (a.title.size() > 256) throw std::runtime_error("an ad creative's title is over 256 bytes");
        if (!knownFormat(a.format))
            throw std::runtime_error(
                "an ad creative's format must be rewarded, interstitial, banner or native");
        auto s = c.find("seconds");
        if (s == c.end() || !s->is_number() || !(s->get<double>() > 0) || s->get<double>() > 15)
            throw std::runtime_error("an ad creative's \"seconds\" must be a number above 0 and at most 15");
        // Rounds to the nearest millisecond: 2.5 s gives 2500. A length such as 0.0004 s passes
        // the test above but rounds to 0, so the next line lifts it to 1 and the length stays
        // positive.
        a.lengthMs = int64_t(s->get<double>() * 1000 + 0.5);
        if (a.lengthMs < 1) a.lengthMs = 1;
        out.push_back(std::move(a));
    }
    return out;
}
} // namespace

std::vector<AdCreative> ServerSettings::houseCreatives() {
    return {
        {"house-rewarded", "开红包 · Open your red envelope", "rewarded", 5000},
        {"house-interstitial", "合成更大的数 · Merge bigger", "interstitial", 5000},
        {"house-banner", "Korrimo 合成 · Merge on", "banner", 5000},
        {"house-native", "今日挑战 · Today's challenge", "native", 5000},
    };
}

// Each byte becomes two lower-case digits, high half first (0xA7 gives "a7"), so the text is twice
// `bytes` long. It throws when OpenSSL cannot deliver, since the buffer would otherwise still hold
// its zeros.
std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), int(raw.size())) != 1) throw std::runtime_error("no random source");
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Takes the cipher from the game's settings and throws if they report an error. The secrets are
// drawn anew on each call, so what one call's secret signed does not verify under the next one's.
ServerSettings ServerSettings::defaults() {
    ServerSettings s;
    std::string error;
    Settings game = Settings::load(Settings::defaultPath(), Settings{}, &error);
    if (!error.empty()) throw std::runtime_error(error);
    s.cipherKey = game.cipherKey;
    s.cipherIv = game.cipherIv;
    s.sessionSecret = randomHex(32);
    s.ticketSecret = randomHex(32);
    s.rewardList = std::string(KORRIMO_ASSET_DIR) + "/file/number.json";
    s.nameWords = std::string(KORRIMO_ASSET_DIR) + "/Names/words";
    s.assetsDir = KORRIMO_ASSET_DIR;
    return s;
}

ServerSettings ServerSettings::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read settings file " + path);
    std::stringstream buf;
    buf << in.rdbuf();
    // With exceptions off, broken JSON comes back as a discarded value, which is no object and so
    // meets the same error as a wrong top level.
    json doc = json::parse(buf.str(), nullptr, false);
    if (!doc.is_object()) throw std::runtime_error("settings file " + path + " is not a JSON object");
    // The file must name its own key and IV; only the secret and the list have defaults.
    ServerSettings s;
    s.sessionSecret = randomHex(32);
    s.ticketSecret = randomHex(32);
    s.rewardList = std::string(KORRIMO_ASSET_DIR) + "/file/number.json";
    s.nameWords = std::string(KORRIMO_ASSET_DIR) + "/Names/words";
    s.assetsDir = KORRIMO_ASSET_DIR;
    // The readers name just the key at fault; the catch below puts the file's path in front of
    // their message.
    try {
        const json* cipher = section(doc, "cipher");
        text(cipher, "key", s.cipherKey);
        text(cipher, "iv", s.cipherIv);
        const json* remote = section(doc, "remote");
        text(remote, "red_dialog_show", s.redDialogShow);
        text(remote, "close_dialog", s.closeDialog);
        const json* session = section(doc, "session");
        text(session, "secret", s.sessionSecret);
        // From one minute to 365 days, which is 31,536,000 seconds.
        number(session, "lifetime_seconds", s.sessionSeconds, 60, 365LL * 24 * 3600);
        // This key sits at the top level of the file, outside the sections, so it is read
        // directly.
        if (auto it = doc.find("reward_list"); it != doc.end()) {
            if (!it->is_string()) throw std::runtime_error("\"reward_list\" must be a string");
            s.rewardList = it->get<std::string>();
        }
        text(section(doc, "cors"), "origin", s.corsOrigin);
        const json* limits = section(doc, "limits");
        // The upper bounds of the three sizes are 1 MiB for a body, 16 MiB for a submission and 64
        // KiB for the headers.
        number(limits, "max_body_bytes", s.maxBodyBytes, 1024, 1 << 20);
        number(limits, "max_submit_bytes", s.maxSubmitBytes, 1024, 1 << 24);
        number(limits, "max_header_bytes", s.maxHeaderBytes, 1024, 1 << 16);
        number(limits, "request_seconds", s.requestSeconds, 1, 300);
        number(limits, "idle_seconds", s.idleSeconds, 1, 3600);
        number(limits, "max_connections", s.maxConnections, 1, 100000);
        number(limits, "threads", s.threads, 1, 256);
        number(limits, "db_connections", s.dbConnections, 1, 256);
        number(limits, "max_connections_per_address", s.maxConnectionsPerAddress, 1, 100000);
        addresses(limits, "trusted_proxies", s.trustedProxies);
        number(limits, "logins_per_minute", s.loginsPerMinute, 1, 10000000);
        number(limits, "login_burst", s.loginBurst, 1, 10000000);
        number(limits, "new_accounts_per_minute", s.newAccountsPerMinute, 1, 10000000);
        number(limits, "new_account_burst", s.newAccountBurst, 1, 10000000);
        const json* collector = section(doc, "collector");
        number(collector, "batches_per_day", s.collectBatchesPerDay, 1, 100000000);
        number(collector, "lines_per_day", s.collectLinesPerDay, 1, 100000000);
        real(collector, "max_impression_revenue", s.maxImpressionRevenue, 0, 1e6);
        // A list in the file replaces the house ads completely, even when it is empty; without the
        // key they stay.
        if (auto it = doc.find("ad_creatives"); it != doc.end()) s.adCreatives = creatives(*it);
        const json* credit = section(doc, "credit");
        number(credit, "allowance_steps", s.allowanceSteps, 0, 1000000);
        number(credit, "steps_per_hour", s.stepsPerHour, 0, 100000000);
        number(credit, "steps_per_day", s.stepsPerDay, 0, 100000000);
        const json* boards = section(doc, "boards");
        text(boards, "time_zone", s.timeZone);
        text(boards, "zone_folder", s.zoneFolder);
        text(boards, "words", s.nameWords);
        const json* board = section(doc, "leaderboard");
        text(board, "ticket_secret", s.ticketSecret);
        number(board, "verify_threads", s.verifyThreads, 0, 64);
        number(board, "max_moves", s.maxMoves, 1, 1000000);
        number(board, "max_item_uses", s.maxItemUses, 0, 1000000);
        // Changing this folder does not move the reward list or the name words: their paths were
        // built from KORRIMO_ASSET_DIR above and have their own keys.
        text(board, "assets", s.assetsDir);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("settings file " + path + ": " + e.what());
    }
    // Runs outside the try block, so the path is put in front of the message once and not twice.
    if (std::string bad = s.check(); !bad.empty())
        throw std::runtime_error("settings file " + path + ": " + bad);
    return s;
}

// Reports the first problem found, in the order cipher, secrets, origin, remote settings; an empty
// string means none. The 64-digit random secrets pass the length test, so it matters for secrets
// set in the file.
std::string ServerSettings::check() const {
    std::string bad = AesCbcUtil::checkSettings(cipherKey, cipherIv);
    if (!bad.empty()) return bad;
    if (sessionSecret.size() < 32) return "session secret must be at least 32 characters";
    if (ticketSecret.size() < 32) return "ticket secret must be at least 32 characters";
    auto isInt = [](const std::string& t) {
        // Nine digits at most keeps the value within 999,999,999, which fits a 32-bit integer.
        // Signs and spaces are refused; leading zeros are not.
        if (t.empty() || t.size() > 9) return false;
        for (char c : t)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (std::string origin = Cors::checkOrigin(corsOrigin); !origin.empty()) return origin;
    if (!isInt(redDialogShow) || !isInt(closeDialog)) return "remote settings must be decimal integers";
    return {};
}

} // namespace km::server
