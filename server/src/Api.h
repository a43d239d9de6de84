#pragma once
// The calls the game makes, independent of the network: a request in, an answer out.
// Thread-safe: it holds nothing that changes.
#include "AdNetwork.h"
#include "Cors.h"
#include "RewardChain.h"
#include "ServerSettings.h"
#include "Session.h"
#include "Storage.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace km::server {

struct ApiRequest {
    std::string method;
    std::string target; // path, optionally with a query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct ApiResponse {
    int status = 200;
    std::string body;
    std::string setCookie;                                    // empty: none
    std::vector<std::pair<std::string, std::string>> headers; // further headers, in order
};

class Api {
public:
    Api(const ServerSettings& settings, Storage& storage, RewardChain chain, std::function<int64_t()> nowMs);
    ApiResponse handle(const ApiRequest& request) const;

    // The one answer to every body that does not decipher or read, so none can be told apart.
    static ApiResponse badRequest();

private:
    ApiResponse login(const ApiRequest& request) const;
    ApiResponse config() const;
    ApiResponse sync(const ApiRequest& request) const;
    ApiResponse collect(const ApiRequest& request) const;
    ApiResponse adFill(const ApiRequest& request) const;
    ApiResponse adStart(const ApiRequest& request) const;
    ApiResponse adComplete(const ApiRequest& request) const;
    std::optional<int64_t> sessionUser(const ApiRequest& request) const;
    std::string seal(const std::string& envelope) const;
    ApiResponse route(const ApiRequest& request) const;

    const ServerSettings& mSettings;
    Storage& mStorage;
    RewardChain mChain;
    Session mSession;
    Cors mCors;
    AdNetwork mAds;
    std::function<int64_t()> mNowMs;
};

} // namespace km::server
