/*
 * Implements both SDK interfaces and turns their calls into one shared list, so a test can check
 * the order across the two backends. Each recorded override builds a Call with make() and appends
 * it with add(), which takes the lock; calls() and summary() hand out copies. getDistinctId() is
 * the exception: it gives a fixed answer and leaves no entry.
 */
#pragma once
// Records every call that reaches the analytics and attribution SDKs, in order, from any
// thread; installs itself for the test's lifetime.
#include "analytics/StatisticManager.h"
#include "platform/analytics.h"
#include "platform/attribution.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace km::test {

class RecordingAnalytics : public AnalyticsSdk, public AttributionSdk {
public:
    // One record shape serves both backends, and fields that an operation doesn't use keep their
    // defaults. The name field holds the main argument, such as the event, the switch value, the
    // channel or the dev key, because summary() prints it.
    struct Call {
        std::string backend; // "analytics" or "attribution"
        std::string op;      // track, super, user_set, user_set_once, user_add, event, or the switch's name
        std::string name;
        std::string appId;
        std::optional<AnalyticsProperties> properties; // analytics; none when sent without
        AttributionValues texts;                       // attribution
        // Not owned and not dereferenced here; kept so that tests can compare its address.
        AttributionConversionListener* listener = nullptr;
    };

    // Only one recorder can be in place at a time. A second one would replace this one, and
    // whichever is destroyed first leaves no SDK installed, since the destructor sets null and not
    // the previous pointer.
    RecordingAnalytics() {
        AnalyticsSdk::install(this);
        AttributionSdk::install(this);
    }
    ~RecordingAnalytics() override {
        AnalyticsSdk::install(nullptr);
        AttributionSdk::install(nullptr);
    }

    // Returns a copy made under the lock, so the caller can walk it while other threads still add
    // calls.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    // "backend op name" of each call, for order checks.
    std::vector<std::string> summary() const {
        // Takes no lock itself: calls() does, and locking the non-recursive mutex twice on one
        // thread would be undefined. An empty name adds no trailing space, so a super-property
        // call reads "analytics super".
        std::vector<std::string> out;
        for (const Call& c : calls())
            out.push_back(c.backend + " " + c.op + (c.name.empty() ? "" : " " + c.name));
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

    void track(std::string_view event, const AnalyticsProperties* properties,
               std::string_view appId) override {
        Call c = make("analytics", "track", std::string(event), std::string(appId));
        // Copied, because the pointer need not outlive this call. A null pointer leaves the
        // optional empty, which tests can tell apart from an empty property list.
        if (properties) c.properties = *properties;
        add(std::move(c));
    }
    void setSuperProperties(const AnalyticsProperties& p, std::string_view appId) override {
        add(make("analytics", "super", "", std::string(appId), p));
    }
    void userSet(const AnalyticsProperties& p, std::string_view appId) override {
        add(make("analytics", "user_set", "", std::string(appId), p));
    }
    void userSetOnce(const AnalyticsProperties& p, std::string_view appId) override {
        add(make("analytics", "user_set_once", "", std::string(appId), p));
    }
    void userAdd(const AnalyticsProperties& p, std::string_view appId) override {
        add(make("analytics", "user_add", "", std::string(appId), p));
    }
    std::string getDistinctId(std::string_view) override { return "d15t1nct"; }

    void sendEvent(std::string_view event, const AttributionValues& values) override {
        Call c = make("attribution", "event", std::string(event));
        c.texts = values;
        add(std::move(c));
    }
    void setCollectIMEI(bool on) override { add(make("attribution", "collect_imei", on ? "true" : "false")); }
    void setCollectAndroidID(bool on) override {
        add(make("attribution", "collect_android_id", on ? "true" : "false"));
    }
    void setOutOfStore(std::string_view channel) override {
        add(make("attribution", "out_of_store", std::string(channel)));
    }
    void setIsDebug(bool on) override { add(make("attribution", "debug", on ? "true" : "false")); }
    void initSDK(std::string_view devKey, std::string_view appId, AttributionConversionListener* l) override {
        // The dev key becomes the name and so shows in summary(); the app id and listener can be
        // seen only in calls().
        Call c = make("attribution", "init", std::string(devKey), std::string(appId));
        c.listener = l;
        add(std::move(c));
    }
    // The listener passed in is not recorded, so a test can see that a removal happened but not
    // whose.
    void removeConversionListener(AttributionConversionListener*) override {
        add(make("attribution", "remove_listener"));
    }
    void startSDK() override { add(make("attribution", "start")); }
    void log(std::string_view method, std::string_view text) override {
        Call c = make("attribution", "log", std::string(method));
        // The text goes into the values under the key "text" and stays out of summary().
        c.texts = {{"text", std::string(text)}};
        add(std::move(c));
    }
    std::map<std::string, std::string> parseCallbackData(std::string_view text) override {
        add(make("attribution", "parse", std::string(text)));
        // The caller gets no parsed entries, whatever the text holds.
        return {};
    }

private:
    // Works on its own arguments only and needs no lock; the Call becomes shared when add() stores
    // it.
    static Call make(std::string backend, std::string op, std::string name = {}, std::string appId = {},
                     std::optional<AnalyticsProperties> properties = std::nullopt) {
        Call c;
        c.backend = std::move(backend);
        c.op = std::move(op);
        c.name = std::move(name);
        c.appId = std::move(appId);
        c.properties = std::move(properties);
        return c;
    }
    void add(Call c) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(c));
    }
    // Mutable so that the const calls() can lock it.
    mutable std::mutex mMutex;
    std::vector<Call> mCalls;
};

} // namespace km::test
