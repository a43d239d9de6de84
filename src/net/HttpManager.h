#pragma once
// The game's three server calls: the device login, the remote settings and the balance
// synchronisation. Bodies of the login and the synchronisation, and their answers, travel
// through the payload cipher. Nothing is retried. Main thread only.
#include "framework/Singleton.h"
#include "platform/http.h"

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
};

} // namespace km
