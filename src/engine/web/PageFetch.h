#pragma once
// The page's fetch behind WebHttp: each exchange a fetch() with an AbortController that ends
// it after the request's time-out; the answer waits in the page until take() collects it.
// Built only into the page.
#include "engine/web/WebHttp.h"

namespace km {

class PageFetch : public FetchApi {
public:
    // Answers larger than this count as no answer, as natively.
    static constexpr int MAX_BODY_BYTES = 1 << 20;

    void start(int id, const HttpRequest& request) override;
    std::optional<HttpResponse> take(int id) override;
    void cancel(int id) override;
};

} // namespace km
