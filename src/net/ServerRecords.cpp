#include "net/ServerRecords.h"

#include "net/JsonRead.h"

#include <concepts>
#include <type_traits>

namespace km {

using nlohmann::ordered_json;

std::string compactText(const ordered_json& j) {
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

template <class R, class Record>
concept Is = std::same_as<std::remove_const_t<R>, Record>;

// Each record's members in sending order. Writing and reading walk the same list, so a
// member cannot be renamed or moved on one side only.
template <Is<LoginRequest> R, class Visit> void members(R& r, Visit&& visit) {
    visit("platform", r.platform);
    visit("openid", r.openid);
    visit("device_id", r.device_id);
    visit("token", r.token);
    visit("pl_name", r.pl_name);
    visit("pl_avatar_url", r.pl_avatar_url);
    visit("adid", r.adid);
    visit("country", r.country);
    visit("token_for_business", r.token_for_business);
    visit("master_pk_name", r.master_pk_name);
    visit("is_new", r.is_new);
}

template <Is<LoginResponse> R, class Visit> void members(R& r, Visit&& visit) {
    visit("package_name", r.package_name);
    visit("create_version", r.create_version);
    visit("pk_id", r.pk_id);
    visit("money", r.money);
    visit("create_time", r.create_time);
    visit("be_invited", r.be_invited);
    visit("share_monty_total", r.share_monty_total);
    visit("user_id", r.user_id);
    visit("extra", r.extra);
    visit("invite_code", r.invite_code);
    visit("m2s", r.m2s);
    visit("money_today", r.money_today);
    visit("update_version", r.update_version);
    visit("login_time", r.login_time);
    visit("status", r.status);
    visit("rv_count", r.rv_count);
    visit("adid", r.adid);
    visit("coin_today", r.coin_today);
    visit("cash_shared", r.cash_shared);
    visit("ratio", r.ratio);
    visit("coin", r.coin);
    visit("device_id", r.device_id);
    visit("name", r.name);
    visit("country", r.country);
    visit("share_wd_total", r.share_wd_total);
    visit("share_invite_num", r.share_invite_num);
    visit("avatar_url", r.avatar_url);
    visit("token_for_business", r.token_for_business);
    visit("be_invited_code", r.be_invited_code);
    visit("is_bind_wechat", r.is_bind_wechat);
    visit("wd_mode", r.wd_mode);
}

template <Is<SynRequest> R, class Visit> void members(R& r, Visit&& visit) {
    visit("coin", r.coin);
    visit("coin_today", r.coin_today);
    visit("money", r.money);
    visit("money_today", r.money_today);
    visit("rv_count", r.rv_count);
}

template <Is<SynResponse> R, class Visit> void members(R& r, Visit&& visit) {
    visit("package_name", r.package_name);
    visit("extra", r.extra);
    visit("money", r.money);
    visit("money_today", r.money_today);
    visit("coin_today", r.coin_today);
    visit("coin", r.coin);
}

template <Is<ConfigInfo> R, class Visit> void members(R& r, Visit&& visit) {
    visit("red_dialog_show", r.red_dialog_show);
    visit("close_dialog", r.close_dialog);
}

template <class Record> ordered_json written(const Record& r) {
    ordered_json j;
    members(r, [&](const char* key, const auto& value) { j[key] = value; });
    return j;
}

template <class Record> void read(const nlohmann::json& j, Record& r) {
    JsonRead::requireObject(j);
    members(r, [&](const char* key, auto& value) { JsonRead::field(j, key, value); });
}

} // namespace

ordered_json toJson(const LoginRequest& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, LoginRequest& r) {
    read(j, r);
}

ordered_json toJson(const LoginResponse& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, LoginResponse& r) {
    read(j, r);
    auto money = j.find("money");
    r.moneyGiven = money != j.end() && money->is_number();
}

ordered_json toJson(const SynRequest& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, SynRequest& r) {
    read(j, r);
}

ordered_json toJson(const SynResponse& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, SynResponse& r) {
    read(j, r);
}

ordered_json toJson(const ConfigInfo& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, ConfigInfo& r) {
    read(j, r);
}

} // namespace km
