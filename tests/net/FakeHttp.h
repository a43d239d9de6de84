#pragma once
// A transport the test answers by hand: requests are kept in order, an answered one
// completes at the next poll, as a real one would.
#include "platform/http.h"

#include <deque>

namespace km::test {

class FakeHttp : public HttpTransport {
public:
    struct Sent {
        HttpRequest request;
        std::shared_ptr<HttpExchange> exchange;
    };

    std::shared_ptr<const HttpExchange> send(HttpRequest request) override {
        auto ex = std::make_shared<HttpExchange>();
        sent.push_back({std::move(request), ex});
        return ex;
    }
    void poll() override {
        for (auto& r : ready)
            r->done = true;
        ready.clear();
    }
    size_t inFlight() const override {
        size_t n = 0;
        for (auto& s : sent)
            n += s.exchange->done ? 0 : 1;
        return n;
    }
    void answer(size_t index, int status, std::string body, HttpHeaders headers = {}) {
        auto& ex = sent.at(index).exchange;
        ex->response.status = status;
        ex->response.body = std::move(body);
        ex->response.headers = std::move(headers);
        ready.push_back(ex);
    }

    std::deque<Sent> sent;
    std::vector<std::shared_ptr<HttpExchange>> ready;
};

} // namespace km::test
