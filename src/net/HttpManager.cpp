/*
 * Sends the login, settings and balance requests and routes the first two answers to storage,
 * analytics and the leaderboard. A login marks itself as in flight with a shared token that its
 * callbacks own, and a synchronisation asked for meanwhile is only noted. When the latest login is
 * answered, readably or not, both marks are cleared and it is decided whether the balance goes
 * out.
 */
#include "net/HttpManager.h"

#include "analytics/StatisticManager.h"
#include "economy/DataManager.h"
#include "net/AesCbcUtil.h"
#include "net/HttpClient.h"
#include "net/HttpDataManager.h"
#include "net/LeaderboardClient.h"
#include "net/ServerRecords.h"
#include "platform/deviceid.h"
#include "platform/settings.h"

#include <utility>

namespace km {

namespace {
// Requests need a running engine (their routines) and a configured cipher; without either
// the call is logged and dropped, as an unreachable server would drop it.
std::optional<std::string> sealed(const std::string& text) {
    if (!Engine::exists()) return std::nullopt;
    try {
        return AesCbcUtil::Encrypt(text);
    } catch (const std::exception& e) {
        LogUtil::E(std::string(HttpClient::TAG) + ": request not sent: " + e.what());
        return std::nullopt;
    }
}
} // namespace

std::string HttpManager::loginRequestText(const std::string& deviceId) {
    LoginRequest request;
    request.platform = 0;
    request.openid = deviceId;
    request.device_id = deviceId;
    request.country = "CN";
    return compactText(toJson(request));
}

std::string HttpManager::synRequestText() {
    SynRequest request;
    request.coin = "0";
    request.coin_today = "0";
    request.money = DataManager::getMoney().toF2();
    request.money_today = "0";
    // Summed as long long, so two large counts cannot wrap, then capped: 2147483647 + 1 goes out
    // as 2147483647.
    long long ads = static_cast<long long>(DataManager::getRvCount()) + DataManager::getInterCount();
    request.rv_count = static_cast<int32_t>(std::min<long long>(ads, INT32_MAX));
    return compactText(toJson(request));
}

void HttpManager::login() {
    std::string deviceId = DeviceId::get();
    std::optional<std::string> body = sealed(loginRequestText(deviceId));
    // Leaving before the token is set means a login that was never sent holds back no
    // synchronisation.
    if (!body) return;
    // The callback holds the flight: an answer that gives no callback ends it too.
    auto flight = std::make_shared<const int>(0);
    // The member is weak, so the token dies with the callbacks. A second login replaces it, and
    // the first one's answer then no longer matches.
    mLoginFlight = flight;
    mLoginSentFrom = DataManager::getMoney();
    HttpClient::Instance()->POST<LoginResponse>(
        URL_LOGIN,
        [deviceId, flight](bool success, std::optional<LoginResponse> response) {
            HttpManager& self = Instance();
            bool latest = self.mLoginFlight.lock() == flight;
            bool synWaiting = latest && self.mSynWaiting;
            // Sent from 3.00 with 3.50 now, the credit is 0.50. An outdated answer credits
            // nothing, because the starting balance now belongs to the newer login.
            Money credited = latest ? DataManager::getMoney() - self.mLoginSentFrom : Money();
            if (latest) {
                self.mLoginFlight.reset();
                self.mSynWaiting = false;
            }
            // On success a waiting synchronisation is not sent for its own sake: only a non-zero
            // credit calls for one.
            if (success && response) {
                HttpDataManager::saveUser(*response, credited);
                setLoginUserProperties(*response, deviceId);
                LeaderboardClient::Instance().loggedIn();
                // What was earned meanwhile goes to the server on top of its balance.
                if (!credited.isZero() && !DataManager::getMoney().isNegative()) self.sendSyn();
            } else if (synWaiting) {
                // The login failed, so the local balance stands and the held synchronisation can
                // go.
                self.sendSyn();
            }
        },
        *body, getHeaders(),
        [flight](const std::string& res) {
            try {
                return decrypt(res);
            } catch (const std::exception&) {
                // An answer the cipher refuses gives no callback: the login has failed all
                // the same, and a balance held back for it goes out now.
                HttpManager& self = Instance();
                if (self.mLoginFlight.lock() == flight) {
                    self.mLoginFlight.reset();
                    // The flag is read and cleared in one step, so the held synchronisation goes
                    // out once.
                    if (std::exchange(self.mSynWaiting, false)) self.sendSyn();
                }
                throw;
            }
        });
}

// The request has no sealed body, so only the engine is required. A failed answer leaves the
// stored settings as they were.
void HttpManager::getConfig() {
    if (!Engine::exists()) return;
    HttpClient::Instance()->GET<ConfigInfo>(std::string("api/") + BASE_KEY + "/" + KEY_CONFIG,
                                            [](bool success, std::optional<ConfigInfo> info) {
                                                if (success && info) HttpDataManager::saveConfig(*info);
                                            });
}

// Several calls during one login collapse into a single flag, which is enough because sendSyn()
// reads the balance when it sends.
void HttpManager::SynData() {
    if (!mLoginFlight.expired()) {
        mSynWaiting = true;
        return;
    }
    sendSyn();
}

void HttpManager::sendSyn() {
    std::optional<std::string> body = sealed(synRequestText());
    if (!body) return;
    HttpClient::Instance()->PUT<SynResponse>(URL_SYN, nullptr, *body, getHeaders(), &HttpManager::decrypt);
}

// LeaderboardClient sends its requests with these headers too.
HttpHeaders HttpManager::getHeaders() const {
    return {{"lang", "cn"},
            {"iv", Settings::get().cipherIv},
            {"Pkg-Name", APPLICATION_ID},
            {"Content-Type", "application/json;charset=utf-8"}};
}

std::string HttpManager::decrypt(const std::string& res) {
    return AesCbcUtil::Decipher(res);
}

void HttpManager::setLoginUserProperties(const LoginResponse& response, const std::string& deviceId) {
    StatisticManager& stats = StatisticManager::Instance();
    stats.userSet({{"account_id", int(response.user_id)},
                   {"distinct_id", stats.distinctId()},
                   {"device_id", deviceId}});
}

} // namespace km
