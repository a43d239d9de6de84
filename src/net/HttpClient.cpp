#include "net/HttpClient.h"

#include "engine/UiAsset.h"
#include "platform/settings.h"

#ifdef __EMSCRIPTEN__
#include <cstdio>
#else
#include <iostream>
#endif

namespace km {

namespace {
#ifdef __EMSCRIPTEN__
std::ostream* gFailureOutput = nullptr;
#else
std::ostream* gFailureOutput = &std::cout;
#endif
} // namespace

void HttpClient::setFailureOutput(std::ostream* out) {
    gFailureOutput = out;
}

void HttpClient::writeFailure(const std::exception& e) {
#ifdef __EMSCRIPTEN__
    // The page's module carries no iostreams (they weigh tens of KB there); its standard
    // output is the console, whatever stream was set.
    (void)gFailureOutput;
    std::printf("%s\n", e.what());
#else
    // A null stream turns the report off.
    if (gFailureOutput) *gFailureOutput << e.what() << '\n';
#endif
}

std::string HttpConstant::DEBUG_URL() {
    return Settings::get().baseUrlTest;
}
std::string HttpConstant::RELEASE_URL() {
    return Settings::get().baseUrlRelease;
}

void HttpClient::awake() {
    MonoSingleton::awake();
    // Fields are bound before awake: what the scene placed stays.
    if (!mServerTypePlaced)
        mServerType = Settings::get().serverType == "release" ? ServerType::RELEASE : ServerType::DEBUG;
}

void HttpClient::bindFields(const FieldBinder& fields) {
    if (!fields.has("ServerType")) return;
    mServerType = fields.integer("ServerType", 0) == 1 ? ServerType::RELEASE : ServerType::DEBUG;
    mServerTypePlaced = true;
}

std::string HttpClient::BaseUrl() const {
    return mServerType == ServerType::RELEASE ? HttpConstant::RELEASE_URL() : HttpConstant::DEBUG_URL();
}

std::string HttpClient::checkUrl(const std::string& url) const {
    if (url.find("http") != std::string::npos) return url;
    std::string path = !url.empty() && url.front() == '/' ? url.substr(1) : url;
    std::string base = BaseUrl();
    // Together with the slash removed above, this joins base and path with one slash, whether
    // "api/x" or "/api/x" was given.
    if (base.empty() || base.back() != '/') path.insert(path.begin(), '/');
    return base + path;
}

void HttpClient::update() {
    Http::get().poll();
}

void HttpClient::keepCookie(const HttpResponse& response) {
    const std::string* header = response.header("Set-Cookie");
    if (!header) return;
    std::string pair = header->substr(0, header->find(';'));
    while (!pair.empty() && pair.back() == ' ')
        pair.pop_back();
    pair.erase(0, pair.find_first_not_of(' '));
    // Only a whole pair replaces the session we hold; attributes alone or a value without a
    // name are not one.
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) return;
    Prefs::get().setString(KEY_COOKIE, pair);
}

} // namespace km
