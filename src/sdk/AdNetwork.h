#pragma once
// The house-ad network of our own server: a fill, a start and a completion per view, each a
// sealed POST under the session the login gave, answered in the server's sealed envelope.
// The server times every view by its own clock, so whether a rewarded view pays is its word
// alone. Main thread only: requests go out at once, answers are handed over inside poll().
// Cannot: retry; a request that fails is a view without a fill, or a completion that earns
// nothing.
#include "platform/ads.h"
#include "platform/http.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace km {

class AdNetwork {
public:
    struct Creative {
        std::string id;
        std::string title;
        double seconds = 0; // how long the ad lasts
    };
    struct Fill {
        std::string view; // the server's id of this view
        Creative creative;
    };
    using FillDone = std::function<void(std::optional<Fill>)>; // nullopt: no fill
    using CompleteDone = std::function<void(bool rewarded)>;

    // `baseUrl`: scheme and host of the server, as the game's other calls use it.
    explicit AdNetwork(std::string baseUrl);

    // `format`: "rewarded", "interstitial", "banner" or "native".
    void fill(const std::string& placementId, const std::string& format, FillDone done);
    // `use`: what the view pays for, "envelope" or "revival" (AD_USE_*).
    void start(const std::string& view, const std::string& use = AD_USE_ENVELOPE);
    // `done` hears false when the server refuses the reward, or cannot be asked.
    void complete(const std::string& view, CompleteDone done);

    // Hands every answered request to its callback.
    void poll();
    size_t inFlight() const { return mFlights.size(); }

    // The envelope's `data` of a sealed answer, when the server said yes; for tests too.
    static std::optional<std::string> answerData(const HttpResponse& response);
    static std::optional<Fill> readFill(const std::string& data);
    static bool readRewarded(const std::string& data);

private:
    struct Flight {
        std::shared_ptr<const HttpExchange> exchange;
        std::function<void(const HttpResponse&)> answered;
    };
    void send(const std::string& path, const std::string& json,
              std::function<void(const HttpResponse&)> answered);

    std::string mBaseUrl;
    std::vector<Flight> mFlights;
};

} // namespace km
