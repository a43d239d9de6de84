#pragma once
// Ad SDK stand-in for tests and the headless driver: does exactly what it is told, and
// delivers every callback on its worker thread.
//   auto:   every load fills after 1 s and a shown ad closes after 1 s (a rewarded video
//           earns its reward first);
//   none:   nothing ever fills; requests stay pending;
//   manual: nothing happens until fill, fail, close or showFail says so.
// Seconds are those handed to tick(). drain() waits until everything queued was delivered.
#include "sdk/StandInAdSdk.h"

#include <optional>
#include <string>
#include <string_view>

namespace km {

class ScriptedAdSdk : public StandInAdSdk {
public:
    enum class Mode { Auto, None, Manual };
    static constexpr double AUTO_SECONDS = 1.0;

    explicit ScriptedAdSdk(Mode mode = Mode::Auto, Delivery delivery = Delivery::Worker);

    // "auto", "none", "manual".
    static std::optional<Mode> parseMode(std::string_view text);
    static const char* modeName(Mode mode);

    // Pending requests and the ad on screen are re-timed from now.
    void setMode(Mode mode);
    Mode mode() const { return mMode; }
    // As if just built with `mode` (see StandInAdSdk::reset).
    void reset(Mode mode = Mode::Auto);

    // Fills the pending request of a placement, or every pending one. False when none was pending.
    bool fill(const std::string& placementId) { return fillPending(placementId); }
    bool fill() { return fillAllPending(); }
    bool fail(const std::string& placementId, const std::string& code = "-1",
              const std::string& message = "no fill") {
        return failPending(placementId, code, message);
    }
    // Closes the full-screen ad; a rewarded video is closed with its reward unless `rewarded`
    // is false. False when no ad shows.
    bool close(bool rewarded = true) { return closeShowing(rewarded); }
    // The next show fails to show; the ad stays ready.
    void showFail() { armShowFailure(); }
    // The next init reports failure with that message.
    void failInit(std::string message) { armInitFailure(std::move(message)); }
    // Revenue of each later impression.
    void setImpressionRevenue(double revenue) { setRevenue(revenue); }

private:
    static Timing timingOf(Mode mode);
    Mode mMode; // main thread
};

} // namespace km
