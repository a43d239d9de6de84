#pragma once
// The game's three server calls: the device login, the remote settings and the balance
// synchronisation. Bodies of the login and the synchronisation, and their answers, travel
// through the payload cipher. Nothing is retried. Main thread only.
#include "framework/Singleton.h"
#include "platform/http.h"
#include "platform/money.h"

#include <memory>

#include <string>

namespace km {

struct LoginResponse;

class HttpManager : public Singleton<HttpManager> {
public:
    static constexpr const char* APPLICATION_ID = "com.korrimo.merge.number.game";
    static constexpr const char* BASE_KEY = "block";
    static constexpr const char* KEY_CONFIG = "config";
    static constexpr const char* URL_LOGIN = "lw/auth2";
    static constexpr const char* URL_SYN = "lw/user/info";
    static constexpr const char* URL_CASH = "lw/withdraw/cash";

    void login();
    void getConfig();
    // While a login is in flight the synchronisation waits for its answer: the answer's
    // balance replaces ours, so a balance sent before it could be counted twice or lost.
    void SynData();
    HttpHeaders getHeaders() const;
    static std::string decrypt(const std::string& res);

    // The exact bodies before encryption.
    static std::string loginRequestText(const std::string& deviceId);
    static std::string synRequestText();

private:
    friend class Singleton<HttpManager>;
    HttpManager() = default;
    // The analytics user properties of a successful login.
    static void setLoginUserProperties(const LoginResponse& response, const std::string& deviceId);
    void sendSyn();

    // The login in flight (alive while its request is), the local balance it was sent
    // from, and whether a synchronisation waits for its answer.
    std::weak_ptr<const int> mLoginFlight;
    Money mLoginSentFrom;
    bool mSynWaiting = false;
};

} // namespace km
