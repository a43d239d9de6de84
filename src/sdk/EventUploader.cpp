#include "sdk/EventUploader.h"

#include "engine/JsonParse.h"
#include "platform/log.h"
#include "sdk/EventLog.h"
#include "sdk/JsonLine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace km {

EventUploader::EventUploader(std::string logPath, Options options, PreferencesStore& prefs)
    : mLogPath(std::move(logPath)), mOptions(std::move(options)), mPrefs(prefs),
      mBatchBytes(mOptions.batchBytes) {
    // An int would overflow past 2 GiB of log: the offset is kept as decimal text.
    std::string stored = mPrefs.getString(OFFSET_KEY, "0");
    char* end = nullptr;
    unsigned long long v = std::strtoull(stored.c_str(), &end, 10);
    if (end && *end == '\0') mOffset = v;
    mLog = EventLog::identity(mLogPath);
    std::string kept = mPrefs.getString(LOG_KEY);
    if (!mLog.empty() && kept != mLog) {
        // An offset kept before logs had an identity is about this log; any other is about a
        // log that is gone. The offset is stored first: a stop in between starts over.
        if (!kept.empty()) {
            mOffset = 0;
            storeOffset();
        }
        mPrefs.setString(LOG_KEY, mLog);
    }
}

void EventUploader::storeOffset() {
    mPrefs.setString(OFFSET_KEY, std::to_string(mOffset));
}

void EventUploader::tick(double seconds, uint64_t logEnd) {
    if (mExchange) {
        if (!mExchange->done) return;
        std::shared_ptr<const HttpExchange> done = std::move(mExchange);
        mExchange = nullptr;
        nlohmann::json doc = km::parseJson(done->response.body);
        const nlohmann::json* next = nullptr;
        if (done->response.status == 200 && doc.is_object() && doc.value("code", 0) == 200) {
            auto data = doc.find("data");
            if (data != doc.end() && data->is_object()) {
                auto it = data->find("next");
                if (it != data->end() && it->is_number_unsigned()) next = &*it;
            }
        }
        // The server answers a batch it already holds with that batch's own end, which may
        // fall short of this one's: go on from there, never past what was sent.
        if (next && next->get<uint64_t>() > mOffset && next->get<uint64_t>() <= mPendingNext) {
            mOffset = next->get<uint64_t>();
            storeOffset();
            mWait = 0;
        } else if (done->response.status == 413 && mPendingLines > 1) {
            mBatchBytes = std::max<size_t>(mBatchBytes / 2, 512); // a server with a lower limit
        } else if (done->response.status == 401 || done->response.status == 403) {
            // A session the collector does not take stays refused: wait for the next login's.
            mRefusedCookie = mSentCookie;
        } else if (done->response.status == 413) {
            // One line too large for this server however often it is sent: passing over it
            // is the only way the lines after it ever arrive.
            Log::error("event collector: a line too large for the server was dropped");
            mOffset = mPendingNext;
            storeOffset();
        } else {
            if (done->response.status != 0)
                Log::error("event collector refused a batch: status " +
                           std::to_string(done->response.status));
            mWait = mOptions.retrySeconds;
        }
        return;
    }
    if (mWait > 0) {
        mWait -= seconds;
        return;
    }
    if (logEnd < mOffset) {
        // Shorter than what the collector acknowledged: the log lost its tail (the store's
        // offset outlives a power cut, the log's pages may not), and the collector holds other
        // lines under these offsets. Sent again under them, every batch would be answered as
        // one it holds; what the log holds now goes as a stream of its own.
        mOffset = 0;
        storeOffset();
        mLog = EventLog::renewIdentity(mLogPath);
        mPrefs.setString(LOG_KEY, mLog);
    }
    // The collector takes a device's log only under the session its login gave.
    const std::string cookie = mPrefs.getString(COOKIE_KEY);
    if (logEnd > mOffset && !cookie.empty() && cookie != mRefusedCookie) sendFrom(logEnd);
    if (!mExchange) mWait = mOptions.idleSeconds;
}

void EventUploader::sendFrom(uint64_t logEnd) {
    // Escaping a line of printable text at most doubles it, so a read of half the budget
    // fits in one body. A first line longer than that is read whole and sent alone.
    uint64_t window = std::max<uint64_t>(mBatchBytes / 2, 256) - 128;
    EventLog::Read read;
    bool grown = false;
    uint64_t to = 0;
    for (;;) {
        to = std::min<uint64_t>(logEnd, mOffset + window);
        read = EventLog::readFrom(mLogPath, mOffset, to);
        if (!read.lines.empty() || to >= logEnd) break;
        window *= 2;
        grown = true;
    }
    if (read.lines.empty()) return;
    if (grown && read.lines.size() > 1) {
        // Only the long line, so that a server refusing it refuses nothing else: the
        // shortest read that holds a line ends right after it.
        uint64_t lo = mOffset, hi = to;
        while (hi - lo > 1) {
            uint64_t mid = lo + (hi - lo) / 2;
            (EventLog::readFrom(mLogPath, mOffset, mid).lines.empty() ? lo : hi) = mid;
        }
        read = EventLog::readFrom(mLogPath, mOffset, hi);
    }

    std::string body = "{\"device_id\":";
    JsonLine::appendString(body, mOptions.deviceId);
    if (!mLog.empty()) {
        body += ",\"log\":";
        JsonLine::appendString(body, mLog);
    }
    body +=
        ",\"offset\":" + std::to_string(mOffset) + ",\"next\":" + std::to_string(read.next) + ",\"lines\":[";
    for (size_t i = 0; i < read.lines.size(); ++i) {
        if (i > 0) body += ',';
        JsonLine::appendString(body, read.lines[i]);
    }
    body += "]}";
    HttpRequest request;
    request.method = "POST";
    request.url = mOptions.url;
    mSentCookie = mPrefs.getString(COOKIE_KEY);
    request.headers = {{"Content-Type", "application/json"}, {"Cookie", mSentCookie}};
    request.body = std::move(body);
    request.timeoutSeconds = 10;
    mPendingNext = read.next;
    mPendingLines = read.lines.size();
    mExchange = Http::get().send(std::move(request));
}

} // namespace km
