/*
 * Runs HTTP requests through the browser's fetch without blocking the caller. Starting one files
 * an entry under the caller's id in a table on Module, and the promise handlers later store the
 * answer there as JSON text. The caller polls take with the same id until it yields a response,
 * which also removes the entry; cancel removes it early. An id must not be reused while its entry
 * is still there, as a new start overwrites it.
 */
#include "engine/web/PageFetch.h"
#include "engine/JsonParse.h"

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

// clang-format off
EM_JS(void, km_js_fetch_start, (int id, const char* method, const char* url, const char* headers,
                                const char* body, int bodyLength, int hasBody, int timeoutMs, int maxBody), {
    var all = Module.kmFetches || (Module.kmFetches = {});
    var entry = { done: false, result: null, abort: new AbortController() };
    all[id] = entry;
    function finish(answer) {
        clearTimeout(entry.timer);
        entry.result = JSON.stringify(answer);
        entry.done = true;
    }
    var none = { status: 0, headers: [], body: "" };
    entry.timer = setTimeout(function () { entry.abort.abort(); }, timeoutMs);
    try {
        // A redirect rejects the fetch, so it ends as status 0 like a network error or a timeout.
        var init = { method: UTF8ToString(method), headers: JSON.parse(UTF8ToString(headers)), mode: "cors",
                     credentials: "include", redirect: "error", cache: "no-store", signal: entry.abort.signal };
        // The slice copies the bytes, since the caller's buffer need not outlive this call.
        // hasBody decides rather than the length: an empty body is still a body, and fetch throws
        // on one with GET or HEAD.
        if (hasBody) init.body = HEAPU8.slice(body, body + bodyLength);
        var status = 0, names = [];
        fetch(UTF8ToString(url), init).then(function (r) {
            status = r.status;
            r.headers.forEach(function (value, name) { names.push([name, value]); });
            return r.text();
        }).then(function (text) {
            // The limit counts UTF-8 bytes, not characters, and is checked once the whole text has
            // arrived; exactly maxBody still passes.
            finish(lengthBytesUTF8(text) > maxBody ? none : { status: status, headers: names, body: text });
        }, function () { finish(none); });
    } catch (e) {
        finish(none);
    }
});
EM_JS(char*, km_js_fetch_take, (int id), {
    var all = Module.kmFetches;
    var entry = all && all[id];
    if (!entry || !entry.done) return 0;
    delete all[id];
    var size = lengthBytesUTF8(entry.result) + 1;
    var p = _malloc(size);
    stringToUTF8(entry.result, p, size);
    return p;
});
// The abort rejects a pending fetch, whose finish then writes only to the detached entry, so take
// keeps returning null for this id.
EM_JS(void, km_js_fetch_cancel, (int id), {
    var all = Module.kmFetches;
    var entry = all && all[id];
    if (!entry) return;
    clearTimeout(entry.timer);
    entry.abort.abort();
    delete all[id];
});
// clang-format on

namespace km {

void PageFetch::start(int id, const HttpRequest& request) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : request.headers)
        headers.push_back({name, value});
    // With the default handler, dump throws on invalid UTF-8; replace substitutes U+FFFD instead.
    const std::string text = headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string& body = request.body ? *request.body : std::string();
    km_js_fetch_start(id, request.method.c_str(), request.url.c_str(), text.c_str(), body.data(),
                      int(body.size()), request.body ? 1 : 0, int(request.timeoutSeconds * 1000),
                      MAX_BODY_BYTES);
}

std::optional<HttpResponse> PageFetch::take(int id) {
    char* text = km_js_fetch_take(id);
    if (!text) return std::nullopt;
    nlohmann::json answer = km::parseJson(std::string(text)); // one parser kind
    // The text was allocated with _malloc on the JavaScript side and is owned here.
    std::free(text);
    HttpResponse response;
    if (!answer.is_object()) return response;
    const auto status = answer.find("status");
    const auto body = answer.find("body");
    const auto headers = answer.find("headers");
    if (status == answer.end() || !status->is_number_integer() || body == answer.end() ||
        !body->is_string() || headers == answer.end() || !headers->is_array())
        return response;
    response.status = status->get<int>();
    response.body = body->get<std::string>();
    for (const auto& pair : *headers)
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            response.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    return response;
}

void PageFetch::cancel(int id) {
    km_js_fetch_cancel(id);
}

} // namespace km
