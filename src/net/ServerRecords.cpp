#include "net/ServerRecords.h"

#include "net/JsonRead.h"

namespace km {

using JsonRead::field;
using nlohmann::ordered_json;

std::string compactText(const ordered_json& j) {
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json toJson(const LoginRequest& r) {
    ordered_json j;
    j["platform"] = r.platform;
    j["openid"] = r.openid;
    j["device_id"] = r.device_id;
    j["token"] = r.token;
    j["pl_name"] = r.pl_name;
    j["pl_avatar_url"] = r.pl_avatar_url;
    j["adid"] = r.adid;
    j["country"] = r.country;
    j["token_for_business"] = r.token_for_business;
    j["master_pk_name"] = r.master_pk_name;
    j["is_new"] = r.is_new;
    return j;
}

ordered_json toJson(const LoginResponse& r) {
    ordered_json j;
    j["package_name"] = r.package_name;
    j["create_version"] = r.create_version;
    j["pk_id"] = r.pk_id;
    j["money"] = r.money;
    j["create_time"] = r.create_time;
    j["be_invited"] = r.be_invited;
    j["share_monty_total"] = r.share_monty_total;
    j["user_id"] = r.user_id;
    j["extra"] = r.extra;
    j["invite_code"] = r.invite_code;
    j["m2s"] = r.m2s;
    j["money_today"] = r.money_today;
    j["update_version"] = r.update_version;
    j["login_time"] = r.login_time;
    j["status"] = r.status;
    j["rv_count"] = r.rv_count;
    j["adid"] = r.adid;
    j["coin_today"] = r.coin_today;
    j["cash_shared"] = r.cash_shared;
    j["ratio"] = r.ratio;
    j["coin"] = r.coin;
    j["device_id"] = r.device_id;
    j["name"] = r.name;
    j["country"] = r.country;
    j["share_wd_total"] = r.share_wd_total;
    j["share_invite_num"] = r.share_invite_num;
    j["avatar_url"] = r.avatar_url;
    j["token_for_business"] = r.token_for_business;
    j["be_invited_code"] = r.be_invited_code;
    j["is_bind_wechat"] = r.is_bind_wechat;
    j["wd_mode"] = r.wd_mode;
    return j;
}

ordered_json toJson(const SynRequest& r) {
    ordered_json j;
    j["coin"] = r.coin;
    j["coin_today"] = r.coin_today;
    j["money"] = r.money;
    j["money_today"] = r.money_today;
    j["rv_count"] = r.rv_count;
    return j;
}

ordered_json toJson(const SynResponse& r) {
    ordered_json j;
    j["package_name"] = r.package_name;
    j["extra"] = r.extra;
    j["money"] = r.money;
    j["money_today"] = r.money_today;
    j["coin_today"] = r.coin_today;
    j["coin"] = r.coin;
    return j;
}

ordered_json toJson(const ConfigInfo& r) {
    ordered_json j;
    j["red_dialog_show"] = r.red_dialog_show;
    j["close_dialog"] = r.close_dialog;
    return j;
}

void readJson(const nlohmann::json& j, LoginRequest& r) {
    JsonRead::requireObject(j);
    field(j, "platform", r.platform);
    field(j, "openid", r.openid);
    field(j, "device_id", r.device_id);
    field(j, "token", r.token);
    field(j, "pl_name", r.pl_name);
    field(j, "pl_avatar_url", r.pl_avatar_url);
    field(j, "adid", r.adid);
    field(j, "country", r.country);
    field(j, "token_for_business", r.token_for_business);
    field(j, "master_pk_name", r.master_pk_name);
    field(j, "is_new", r.is_new);
}

void readJson(const nlohmann::json& j, LoginResponse& r) {
    JsonRead::requireObject(j);
    field(j, "package_name", r.package_name);
    field(j, "create_version", r.create_version);
    field(j, "pk_id", r.pk_id);
    field(j, "money", r.money);
    field(j, "create_time", r.create_time);
    field(j, "be_invited", r.be_invited);
    field(j, "share_monty_total", r.share_monty_total);
    field(j, "user_id", r.user_id);
    field(j, "extra", r.extra);
    field(j, "invite_code", r.invite_code);
    field(j, "m2s", r.m2s);
    field(j, "money_today", r.money_today);
    field(j, "update_version", r.update_version);
    field(j, "login_time", r.login_time);
    field(j, "status", r.status);
    field(j, "rv_count", r.rv_count);
    field(j, "adid", r.adid);
    field(j, "coin_today", r.coin_today);
    field(j, "cash_shared", r.cash_shared);
    field(j, "ratio", r.ratio);
    field(j, "coin", r.coin);
    field(j, "device_id", r.device_id);
    field(j, "name", r.name);
    field(j, "country", r.country);
    field(j, "share_wd_total", r.share_wd_total);
    field(j, "share_invite_num", r.share_invite_num);
    field(j, "avatar_url", r.avatar_url);
    field(j, "token_for_business", r.token_for_business);
    field(j, "be_invited_code", r.be_invited_code);
    field(j, "is_bind_wechat", r.is_bind_wechat);
    field(j, "wd_mode", r.wd_mode);
}

void readJson(const nlohmann::json& j, SynRequest& r) {
    JsonRead::requireObject(j);
    field(j, "coin", r.coin);
    field(j, "coin_today", r.coin_today);
    field(j, "money", r.money);
    field(j, "money_today", r.money_today);
    field(j, "rv_count", r.rv_count);
}

void readJson(const nlohmann::json& j, SynResponse& r) {
    JsonRead::requireObject(j);
    field(j, "package_name", r.package_name);
    field(j, "extra", r.extra);
    field(j, "money", r.money);
    field(j, "money_today", r.money_today);
    field(j, "coin_today", r.coin_today);
    field(j, "coin", r.coin);
}

void readJson(const nlohmann::json& j, ConfigInfo& r) {
    JsonRead::requireObject(j);
    field(j, "red_dialog_show", r.red_dialog_show);
    field(j, "close_dialog", r.close_dialog);
}

} // namespace km
