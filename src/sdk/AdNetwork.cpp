/*
 * Turns each ad call into an encrypted JSON POST and keeps it, with its callback, in one list of
 * flights until poll() finds the exchange done. Fill and completion answers pass two stages:
 * answerData() opens the envelope and returns its data object as text, then readFill() or
 * readRewarded() checks that text. A failure at either stage reaches the caller as nullopt or
 * false, without its cause. Callbacks run only from poll(), so it has to be called repeatedly for
 * answers to arrive.
 */
#include "sdk/AdNetwork.h"

#include "engine/JsonParse.h"
#include "net/AesCbcUtil.h"
#include "net/HttpClient.h"
#include "net/HttpManager.h"
#include "platform/prefs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace km {

AdNetwork::AdNetwork(std::string baseUrl) : mBaseUrl(std::move(baseUrl)) {
    // Paths given to send() begin with a slash, so a base of "host//" is cut to "host" and
    // "/ad/fill" joins it with a single one.
    while (!mBaseUrl.empty() && mBaseUrl.back() == '/')
        mBaseUrl.pop_back();
}

void AdNetwork::send(const std::string& path, const std::string& json,
                     std::function<void(const HttpResponse&)> answered) {
    HttpRequest request;
    request.method = "POST";
    request.url = mBaseUrl + path;
    request.timeoutSeconds = HttpClient::TIMEOUT_SECONDS;
    try {
        request.body = AesCbcUtil::Encrypt(json);
    } catch (const std::exception&) {
        // No cipher: nothing sealed goes out, as with the game's other calls; the answer is
        // "no network", handed over at the next poll like any other.
        auto none = std::make_shared<HttpExchange>();
        // The response keeps its default status 0, which answerData() refuses, so a fill hears
        // nullopt and a completion false.
        none->done = true;
        mFlights.push_back({std::move(none), std::move(answered)});
        return;
    }
    request.headers = HttpManager::Instance().getHeaders();
    // In the page the browser's own jar carries the session; natively it is kept here.
    std::string cookie = Prefs::get().getString(HttpClient::KEY_COOKIE);
    if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
    mFlights.push_back({Http::get().send(std::move(request)), std::move(answered)});
}

void AdNetwork::fill(const std::string& placementId, const std::string& format, FillDone done) {
    nlohmann::json body{{"placement", placementId}, {"format", format}};
    send("/ad/fill", body.dump(), [done = std::move(done)](const HttpResponse& response) {
        std::optional<std::string> data = answerData(response);
        done(data ? readFill(*data) : std::nullopt);
    });
}

void AdNetwork::start(const std::string& view, const std::string& use) {
    // The answer is ignored, but the flight still counts in inFlight() until poll() removes it.
    send("/ad/start", nlohmann::json{{"view", view}, {"use", use}}.dump(), [](const HttpResponse&) {});
}

void AdNetwork::complete(const std::string& view, CompleteDone done) {
    send("/ad/complete", nlohmann::json{{"view", view}}.dump(),
         [done = std::move(done)](const HttpResponse& response) {
             std::optional<std::string> data = answerData(response);
             done(data && readRewarded(*data));
         });
}

void AdNetwork::poll() {
    // A callback may send again, so the answered ones are taken out first.
    std::vector<Flight> answered;
    // The partition may reorder flights, so callbacks need not run in the order the requests were
    // sent.
    auto open =
        std::partition(mFlights.begin(), mFlights.end(), [](const Flight& f) { return !f.exchange->done; });
    std::move(open, mFlights.end(), std::back_inserter(answered));
    mFlights.erase(open, mFlights.end());
    // A flight added by a callback lands in mFlights and waits for a later poll() call, even if it
    // is already done.
    for (Flight& f : answered)
        f.answered(f.exchange->response);
}

std::optional<std::string> AdNetwork::answerData(const HttpResponse& response) {
    if (response.status != 200) return std::nullopt;
    std::string text;
    try {
        text = AesCbcUtil::Decipher(response.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    nlohmann::json doc = km::parseJson(text);
    if (!doc.is_object()) return std::nullopt;
    // Only a JSON integer passes: 0 and 200 do, 200.0 and "200" do not.
    auto code = doc.find("code");
    // The ad calls answer 0 for success; the game's older calls answer 200.
    if (code == doc.end() || !code->is_number_integer() || (*code != 0 && *code != 200)) return std::nullopt;
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) return std::nullopt;
    return data->dump();
}

std::optional<AdNetwork::Fill> AdNetwork::readFill(const std::string& data) {
    nlohmann::json doc = km::parseJson(data);
    if (!doc.is_object()) return std::nullopt;
    auto view = doc.find("view");
    auto creative = doc.find("creative");
    // The order of the tests matters: the iterator is checked before it is dereferenced, and the
    // type before get(), which throws on a mismatch.
    if (view == doc.end() || !view->is_string() || view->get<std::string>().empty() ||
        creative == doc.end() || !creative->is_object())
        return std::nullopt;
    auto id = creative->find("id");
    auto title = creative->find("title");
    auto seconds = creative->find("seconds");
    // A length of 0 or 15.5 is accepted and -1 refuses the whole fill; an empty id or title still
    // passes.
    if (id == creative->end() || !id->is_string() || title == creative->end() || !title->is_string() ||
        seconds == creative->end() || !seconds->is_number() || !std::isfinite(seconds->get<double>()) ||
        seconds->get<double>() < 0)
        return std::nullopt;
    Fill fill;
    fill.view = view->get<std::string>();
    fill.creative.id = id->get<std::string>();
    fill.creative.title = title->get<std::string>();
    fill.creative.seconds = seconds->get<double>();
    return fill;
}

bool AdNetwork::readRewarded(const std::string& data) {
    nlohmann::json doc = km::parseJson(data);
    if (!doc.is_object()) return false;
    auto rewarded = doc.find("rewarded");
    // Only a literal true pays: 1, "true" or a missing member gives false.
    return rewarded != doc.end() && rewarded->is_boolean() && rewarded->get<bool>();
}

} // namespace km
