#pragma once
// Sends the event log to the collector in batches, from where the last acknowledged batch
// ended. tick() runs once a frame on the main thread and never waits: it starts a request,
// or looks whether the one in flight has its answer. The offset moves only on the server's
// acknowledgement and is kept in the preferences, so after a restart the log resumes where
// it stopped; a batch sent again (acknowledged, but the offset not yet stored) is known to
// the server by its device, log and offset and not stored twice. A log begun anew (its
// identity, EventLog::identity, is not the one the offset was kept for) is sent from its
// start as a stream of its own, so the collector keeps its lines apart from the old log's.
#include "platform/http.h"
#include "platform/prefs.h"

#include <cstdint>
#include <memory>
#include <string>

namespace km {

class EventUploader {
public:
    static constexpr const char* OFFSET_KEY = "event_collector_offset";
    static constexpr const char* LOG_KEY = "event_collector_log"; // the log OFFSET_KEY is in
    // The session the login answer gave (the HTTP client keeps it there); nothing is sent
    // before there is one.
    static constexpr const char* COOKIE_KEY = "key_cookie";

    struct Options {
        std::string url;           // the collector's endpoint
        std::string deviceId;      // who sends
        size_t batchBytes = 12288; // a request body stays under this (but holds one line at least)
        double idleSeconds = 2;    // between looks at the log when everything was sent
        double retrySeconds = 10;  // after a failed request
    };

    EventUploader(std::string logPath, Options options, PreferencesStore& prefs);

    // `logEnd`: where the writing log's complete lines end (EventLog::end()).
    void tick(double seconds, uint64_t logEnd);

    uint64_t acknowledged() const { return mOffset; }
    bool busy() const { return mExchange != nullptr; }

private:
    void sendFrom(uint64_t logEnd);
    void storeOffset();

    std::string mLogPath;
    Options mOptions;
    PreferencesStore& mPrefs;
    uint64_t mOffset = 0;
    std::string mLog; // the log's identity; empty for a log without one
    size_t mBatchBytes;
    uint64_t mPendingNext = 0;
    size_t mPendingLines = 0;
    std::string mSentCookie;    // the session the batch in flight was sent under
    std::string mRefusedCookie; // a session the collector refused; not sent under again
    double mWait = 0;           // seconds until the next look
    std::shared_ptr<const HttpExchange> mExchange;
};

} // namespace km
