#pragma once
// The calls the game makes, independent of the network: a request in, an answer out.
// Thread-safe: what changes (the limits' counters) keeps its own locks.
#include "AdNetwork.h"
#include "Boards.h"
#include "Cors.h"
#include "Games.h"
#include "Limits.h"
#include "RewardChain.h"
#include "ServerSettings.h"
#include "Session.h"
#include "Storage.h"
#include "Tickets.h"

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
    std::string peer = {}; // the client's address as the server judges it; empty: unknown
};

struct ApiResponse {
    int status = 200;
    std::string body;
    std::string setCookie;                                    // empty: none
    std::vector<std::pair<std::string, std::string>> headers; // further headers, in order
};

class Api {
public:
    // Without `boards` the leaderboard calls answer 404, as unknown paths do.
    Api(const ServerSettings& settings, Storage& storage, RewardChain chain, std::function<int64_t()> nowMs,
        Boards* boards = nullptr);
    ApiResponse handle(const ApiRequest& request) const;
    // Game tickets and submissions; `queued` hears of every game queued (the verification
    // workers' wake-up). Without them the two calls answer 404.
    void attachGames(Games& games, std::function<void()> queued);

    // The one answer to every body that does not decipher or read, so none can be told apart.
    static ApiResponse badRequest();

private:
    ApiResponse login(const ApiRequest& request) const;
    ApiResponse config() const;
    ApiResponse sync(const ApiRequest& request) const;
    ApiResponse collect(const ApiRequest& request) const;
    struct Caller {
        int64_t userId = 0;
        std::string deviceId;
    };
    // The player of the request's session, while that session still holds.
    std::optional<Caller> sessionCaller(const ApiRequest& request) const;
    ApiResponse adFill(const ApiRequest& request) const;
    ApiResponse adStart(const ApiRequest& request) const;
    ApiResponse adComplete(const ApiRequest& request) const;
    ApiResponse boardTop(const ApiRequest& request) const;
    ApiResponse boardMe(const ApiRequest& request) const;
    ApiResponse boardName(const ApiRequest& request) const;
    ApiResponse lbTicket(const ApiRequest& request) const;
    ApiResponse lbSubmit(const ApiRequest& request) const;
    std::optional<int64_t> sessionUser(const ApiRequest& request) const;
    // Nothing, or the 429 for a login from that address over its bucket.
    std::optional<ApiResponse> admitLogin(const ApiRequest& request) const;
    std::string seal(const std::string& envelope) const;
    ApiResponse route(const ApiRequest& request) const;

    const ServerSettings& mSettings;
    Storage& mStorage;
    RewardChain mChain;
    Session mSession;
    Cors mCors;
    AdNetwork mAds;
    std::function<int64_t()> mNowMs;
    Boards* mBoards;
    mutable TokenBuckets mLogins, mNewAccounts;
    mutable DailyQuota mCollected;
    TicketSigner mTickets;
    Games* mGames = nullptr;
    std::function<void()> mQueued;
};

} // namespace km::server
