/*
 * Routes named events to the analytics backend, the attribution backend or both, and puts values
 * into the form each one takes. Events sent through sendEvent meet in sendEventTo, which logs them
 * and picks the target; analytics gets typed values, while attribution gets the text that textOf
 * makes of them. Each analytics event sent this way first refreshes the super properties, which
 * works on the main thread alone because they come from the player data. Ad revenue takes its own
 * path through sendILRD and always reaches both backends.
 */
#include "analytics/StatisticManager.h"

#include "economy/DataManager.h"
#include "framework/LogUtil.h"
#include "framework/ThreadManager.h"
#include "gameplay/GameManager.h"
#include "platform/settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace km {

namespace {

const char* nameOf(GameManager::ChannelType channel) {
    switch (channel) {
    case GameManager::ChannelType::tavo:
        return "tavo";
    case GameManager::ChannelType::kuaishou:
        return "kuaishou";
    case GameManager::ChannelType::douyin:
        return "douyin";
    case GameManager::ChannelType::yingyongbao:
        return "yingyongbao";
    case GameManager::ChannelType::OPPO:
        return "OPPO";
    }
    // Reached by a value that no case names, so the caller still gets a usable channel.
    return "tavo";
}

bool onMainThread() {
    std::thread::id main = ThreadManager::mainThreadId();
    // Before the game has a main thread nothing runs on another one.
    return main == std::thread::id() || main == std::this_thread::get_id();
}

} // namespace

StatisticManager& StatisticManager::Instance() {
    // A function-local static: if two threads make the first call together, one builds the object
    // and the other waits for it.
    static StatisticManager instance;
    return instance;
}

const std::string& StatisticManager::APP_ID() {
    return Settings::get().analyticsAppId;
}

bool StatisticManager::isAppId(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void StatisticManager::checkAppId(const Settings& settings) {
    if (isAppId(settings.analyticsAppId)) return;
    const std::string& id = settings.analyticsAppId;
    // The message tells an empty id from a malformed one and gives the length, not the id itself.
    throw std::runtime_error("settings: analytics.app_id must be 32 lowercase hexadecimal characters (" +
                             (id.empty() ? std::string("it is missing or empty")
                                         : "it has " + std::to_string(id.size()) + " characters") +
                             ")");
}

void StatisticManager::sendEvent(std::string_view msg, StatisticEnum target) {
    sendEventTo(msg, target, nullptr);
}

void StatisticManager::sendEvent(std::string_view msg, StatisticEnum target,
                                 const AnalyticsProperties& properties) {
    sendEventTo(msg, target, &properties);
}

void StatisticManager::sendEventTo(std::string_view msg, StatisticEnum target,
                                   const AnalyticsProperties* properties) {
    // One buffer per thread, as the ad SDK's thread sends events too and would otherwise write
    // into a line the main thread is logging. assign keeps the capacity.
    thread_local std::string line; // sent at every merge: no allocation once warm
    line.assign("埋点>>>").append(msg);
    LogUtil::D(line);
    switch (target) {
    case StatisticEnum::NONE:
        sendAttribution(msg, properties);
        sendAnalytics(msg, properties);
        return;
    case StatisticEnum::ANALYTICS:
        sendAnalytics(msg, properties);
        return;
    case StatisticEnum::ATTRIBUTION:
        sendAttribution(msg, properties);
        return;
    }
    // Only a number cast to the enum without being one of its values gets here, for example 7; it
    // is logged as an error instead of being dropped silently.
    LogUtil::E("埋点>>>" + std::string(msg) + " has no target " + std::to_string(int(target)) + "; not sent");
}

void StatisticManager::sendAnalytics(std::string_view msg, const AnalyticsProperties* properties) {
    // Before track, so the event carries the fresh values. On another thread this returns at once
    // and the values set last apply.
    setSuperProperties();
    AnalyticsSdk::get().track(msg, properties, "");
}

void StatisticManager::sendAttribution(std::string_view msg, const AnalyticsProperties* properties) {
    AttributionValues values;
    // Null means an event without properties and leaves the list empty.
    if (properties) {
        values.reserve(properties->size());
        for (const auto& [key, value] : *properties)
            values.emplace_back(key, textOf(value));
    }
    AttributionSdk::get().sendEvent(msg, values);
}

void StatisticManager::userSet(const AnalyticsProperties& properties) {
    AnalyticsSdk::get().userSet(properties, APP_ID());
}

void StatisticManager::UserSetOnce(const AnalyticsProperties& properties) {
    AnalyticsSdk::get().userSetOnce(properties, APP_ID());
}

void StatisticManager::userAdd(const AnalyticsProperties& properties) {
    AnalyticsSdk::get().userAdd(properties, APP_ID());
}

void StatisticManager::setSuperProperties() {
    if (!onMainThread()) return;
    // Every analytics event sets them, a merge's too: the list is kept and its values
    // refilled in place (main thread only, as above).
    AnalyticsProperties& super = mSuper;
    if (super.empty())
        super = {{"channel_id", std::string()},
                 {"regtime", LocalDateTime()},
                 {"last_login_time", LocalDateTime()},
                 {"user_amount_dollar", Money()},
                 {"user_total_active_days", 0}};
    // The positions must match the key order in the list above: inserting or moving a key there
    // without changing these indexes would store a value under the wrong name.
    super[0].second = channelName();
    super[1].second = DataManager::getRegTime();
    super[2].second = DataManager::getLoginTime();
    super[3].second = DataManager::getMoney();
    super[4].second = DataManager::getLoginNum();
    AnalyticsSdk::get().setSuperProperties(super, "");
}

std::string StatisticManager::channelName() {
    GameManager* game = GameManager::Existing();
    return nameOf(game ? game->channelId : GameManager::ChannelType::tavo);
}

std::string StatisticManager::distinctId() {
    return AnalyticsSdk::get().getDistinctId("");
}

void StatisticManager::sendILRD(const AdImpressionInfo& info) {
    static constexpr const char* EVENT = "Adnexo_ilrd";
    // Built once with typed values for analytics, then reused below as the source of the
    // attribution texts, so both backends report the same fields.
    const AnalyticsProperties report{
        {"adunit_id", info.adunit_id},
        {"adunit_name", std::string()},
        {"adunit_format", info.adunit_format},
        {"currency", info.currency},
        {"publisher_revenue", info.publisher_revenue},
        {"network_name", info.network_firm_id},
        {"network_placement_id", info.network_placement_id},
        {"adgroup_name", std::string()},
        {"adgroup_type", std::string()},
        {"adgroup_priority", info.adsource_index},
        {"precision", info.precision},
        {"adgroup_id", info.adsource_id},
        {"id", info.id},
        {"segment_id", info.segment_id},
    };
    // Goes straight to track without refreshing the super properties, so the impression carries
    // those set last.
    AnalyticsSdk::get().track(EVENT, &report, "");

    AttributionValues values;
    values.reserve(report.size() + 1);
    for (const auto& [key, value] : report)
        values.emplace_back(key, textOf(value));
    // The revenue goes out a second time under this extra key, for attribution alone; the + 1 in
    // the reserve is its place.
    values.emplace_back("af_revenue", decimalText(info.publisher_revenue));
    AttributionSdk::get().sendEvent(EVENT, values);
}

std::string StatisticManager::decimalText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Catches negative zero as well, which would otherwise come out as "-0".
    if (value == 0) return "0";
    // 15 significant digits as d.dddddddddddddde±X, then moved into plain decimal form.
    char buf[40];
    // 0.0012 becomes "1.20000000000000e-03". Rounding to 15 digits also hides binary noise: 0.1 +
    // 0.2 ends up as "0.3".
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string text(buf);
    bool negative = text[0] == '-';
    if (negative) text.erase(0, 1);
    size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);
    // Joins the digit before the point with those after it, up to the 'e'. For 0.0012 that gives
    // "120000000000000", which the loop trims to "12"; the size check there keeps at least one
    // digit.
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    if (exponent < 0) {
        // Exponent -3 puts two zeros after the point: "0." + "00" + "12" is "0.0012".
        out = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        // All digits lie before the point, so zeros fill up the rest: 1500 has digits "15" and
        // exponent 3, hence 4 - 2 = 2 zeros.
        out = digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        // The point falls inside the digits: 12.5 has "125" and exponent 1, so two digits go
        // before it.
        out = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    return negative ? "-" + out : out;
}

std::string StatisticManager::textOf(const AnalyticsValue& value) {
    // std::visit picks the overload by the type the value holds, so an int never passes through
    // decimalText. A type added to AnalyticsValue needs its own overload here, or an implicit
    // conversion may choose one.
    struct Visitor {
        std::string operator()(int v) const { return std::to_string(v); }
        std::string operator()(const Money& v) const { return v.toString(); }
        std::string operator()(double v) const { return decimalText(v); }
        std::string operator()(const LocalDateTime& v) const { return v.toString(); }
        std::string operator()(const std::string& v) const { return v; }
    };
    return std::visit(Visitor{}, value);
}

} // namespace km
