#pragma once
// Sends the game's HTTP requests and hands each answer, read from the server's envelope,
// to a callback. Each request runs as a routine of this behaviour: send, look once a frame
// whether it has finished, then handle it; the transport is polled from update(), so no
// frame ever waits for the network. Main thread only.
#include "engine/Behaviour.h"
#include "engine/JsonParse.h"
#include "framework/LogUtil.h"
#include "framework/MonoSingleton.h"
#include "net/JsonRead.h"
#include "platform/http.h"
#include "platform/prefs.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace km {

enum class ServerType : int32_t { DEBUG = 0, RELEASE = 1 };

// The two base addresses, from the deployment settings.
struct HttpConstant {
    static std::string DEBUG_URL();
    static std::string RELEASE_URL();
};

template <class T> struct BaseModel {
    std::string msg;
    int32_t code = 0;
    std::optional<T> data; // nullopt when the envelope has none or null
};

// Reads an envelope; throws std::exception when the text is not JSON, not an object, has
// no integer `code`, or a member of the wrong type. (Without the `code` requirement any
// bare record would pass for a failed envelope.)
template <class T> BaseModel<T> readEnvelope(const std::string& text) {
    nlohmann::json doc = km::parseJson(text, true);
    JsonRead::requireObject(doc);
    auto code = doc.find("code");
    if (code == doc.end() || !code->is_number_integer()) throw std::runtime_error("no envelope code");
    BaseModel<T> model;
    JsonRead::field(doc, "code", model.code);
    JsonRead::field(doc, "msg", model.msg);
    auto data = doc.find("data");
    if (data != doc.end() && !data->is_null()) {
        T value;
        readJson(*data, value);
        model.data = std::move(value);
    }
    return model;
}

template <class T> T readBare(const std::string& text) {
    nlohmann::json doc = km::parseJson(text, true);
    T value;
    readJson(doc, value);
    return value;
}

class HttpClient : public MonoSingleton<HttpClient> {
public:
    static constexpr const char* CLASS_NAME = "HttpClient";
    static constexpr const char* TAG = "HttpClient";
    static constexpr const char* KEY_COOKIE = "key_cookie";
    static constexpr double TIMEOUT_SECONDS = 10;

    template <class T> using Callback = std::function<void(bool, std::optional<T>)>;
    using DecryptFunc = std::function<std::string(const std::string&)>;

    // DEBUG unless the deployment settings name the release server; a scene instance may
    // set it by its "ServerType" field (0 or 1), which then wins over the settings.
    ServerType mServerType = ServerType::DEBUG;
    void awake() override;
    void bindFields(const FieldBinder& fields) override;

    std::string BaseUrl() const;
    std::string checkUrl(const std::string& url) const;

    template <class T> void GET(const std::string& url, Callback<T> callBack) {
        startRoutine(getRoutine<T>(checkUrl(url), std::move(callBack)));
    }
    template <class T>
    void POST(const std::string& url, Callback<T> callBack, std::optional<std::string> param = std::nullopt,
              std::optional<HttpHeaders> headers = std::nullopt, DecryptFunc decryptFunc = nullptr) {
        startRoutine(sendRoutine<T>("POST", checkUrl(url), std::move(callBack), std::move(param),
                                    std::move(headers), std::move(decryptFunc)));
    }
    template <class T>
    void PUT(const std::string& url, Callback<T> callBack, std::optional<std::string> param = std::nullopt,
             std::optional<HttpHeaders> headers = std::nullopt, DecryptFunc decryptFunc = nullptr) {
        startRoutine(sendRoutine<T>("PUT", checkUrl(url), std::move(callBack), std::move(param),
                                    std::move(headers), std::move(decryptFunc)));
    }

    void update() override;

    // Where the description of an unreadable answer goes: standard output unless the app
    // keeps that for something else.
    static void setFailureOutput(std::ostream* out);

private:
    bool mServerTypePlaced = false; // the scene set mServerType
    static void writeFailure(const std::exception& e);
    static void log(const std::string& message) { LogUtil::D(TAG, message); }
    // A session the server handed out; the value kept is the cookie pair only.
    static void keepCookie(const HttpResponse& response);

    template <class T> Routine getRoutine(std::string url, Callback<T> callBack) {
        log("http>>get请求:" + url);
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeoutSeconds = TIMEOUT_SECONDS;
        std::shared_ptr<const HttpExchange> ex = Http::get().send(std::move(request));
        while (!ex->done)
            co_await NextFrame{};
        const HttpResponse& res = ex->response;
        log("responseCode:" + std::to_string(res.status));
        if (res.status != 200) {
            if (callBack) callBack(false, std::nullopt);
            co_return;
        }
        log("get请求:" + url + ">>返回值:" + res.body);
        std::optional<BaseModel<T>> model;
        try {
            model = readEnvelope<T>(res.body);
        } catch (const std::exception& e) {
            writeFailure(e);
            log("get请求:" + url + ">>解析错误");
            co_return;
        }
        if (model->code == 200 && model->data) {
            if (callBack) callBack(true, std::move(model->data));
        } else {
            log("get请求:" + url + ">>错误:" + std::to_string(model->code) + ">>message:" + model->msg);
            if (callBack) callBack(false, std::nullopt);
        }
    }

    template <class T>
    Routine sendRoutine(std::string method, std::string url, Callback<T> callBack,
                        std::optional<std::string> param, std::optional<HttpHeaders> headers,
                        DecryptFunc decryptFunc) {
        log("http>>" + method + "请求:" + url);
        HttpRequest request;
        request.method = method;
        request.url = url;
        request.body = std::move(param);
        request.timeoutSeconds = TIMEOUT_SECONDS;
        if (headers) request.headers = std::move(*headers);
        std::string cookie = Prefs::get().getString(KEY_COOKIE);
        if (!cookie.empty()) request.headers.emplace_back("Set-Cookie", cookie);
        std::shared_ptr<const HttpExchange> ex = Http::get().send(std::move(request));
        while (!ex->done)
            co_await NextFrame{};
        const HttpResponse& res = ex->response;
        log("responseCode:" + std::to_string(res.status));
        if (res.status != 200) {
            if (callBack) callBack(false, std::nullopt);
            co_return;
        }
        keepCookie(res);
        std::string text = res.body;
        if (decryptFunc) {
            try {
                text = decryptFunc(text);
            } catch (const std::exception&) {
                co_return;
            }
        }
        log(method + "请求:" + url + ">>返回值:" + text);
        try {
            BaseModel<T> model = readEnvelope<T>(text);
            if (model.code == 200 && model.data) {
                if (callBack) callBack(true, std::move(model.data));
            } else {
                log(method + "请求:" + url + ">>错误:" + std::to_string(model.code) +
                    ">>message:" + model.msg);
                if (callBack) callBack(false, std::nullopt);
            }
            co_return;
        } catch (const std::exception& e) {
            log(method + "请求:" + url + ">>解析错误>>>去干后台");
            writeFailure(e);
        }
        std::optional<T> bare;
        try {
            bare = readBare<T>(text);
        } catch (const std::exception& e) {
            writeFailure(e);
            log(method + "请求:" + url + ">>彻底解析错误");
            if (callBack) callBack(false, std::nullopt);
            co_return;
        }
        if (callBack) callBack(true, std::move(bare));
    }
};

} // namespace km
