/*
 * Admits or refuses work per key. Nothing runs on a timer: refills and day changes are worked out
 * from the `nowMs` a caller passes in, under the object's own mutex. Both take functions count
 * only what they admit, so a refused call costs the key nothing.
 */
#include "Limits.h"

#include <algorithm>
#include <cmath>

namespace km::server {

int64_t TokenBuckets::take(const std::string& key, int64_t nowMs) {
    std::lock_guard<std::mutex> g(mLock);
    // Full buckets say nothing a new one would not: drop them now and then.
    if (nowMs - mSweptMs > 60000 || mBuckets.size() > 100000) {
        for (auto it = mBuckets.begin(); it != mBuckets.end();)
            it = it->second.tokens + double(nowMs - it->second.atMs) * mPerMs >= mBurst ? mBuckets.erase(it)
                                                                                        : std::next(it);
        mSweptMs = nowMs;
    }
    auto [it, fresh] = mBuckets.try_emplace(key, Bucket{mBurst, nowMs});
    Bucket& b = it->second;
    // A clock that steps back leaves the bucket as it is, with no tokens lost.
    if (!fresh && nowMs > b.atMs) {
        b.tokens = std::min(mBurst, b.tokens + double(nowMs - b.atMs) * mPerMs);
        b.atMs = nowMs;
    }
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // At 30 a minute, 0.25 tokens lack 0.75, or 1500 ms, which rounds up to 2 s.
    return std::max<int64_t>(1, int64_t(std::ceil((1 - b.tokens) / mPerMs / 1000)));
}

bool TokenBuckets::has(const std::string& key, int64_t nowMs) {
    std::lock_guard<std::mutex> g(mLock);
    auto it = mBuckets.find(key);
    if (it == mBuckets.end()) return mBurst >= 1;
    const Bucket& b = it->second;
    return std::min(mBurst, b.tokens + double(std::max<int64_t>(0, nowMs - b.atMs)) * mPerMs) >= 1;
}

int64_t DailyQuota::take(const std::string& key, int64_t lines, int64_t nowMs) {
    constexpr int64_t kDayMs = 86400000;
    int64_t day = nowMs / kDayMs;
    std::lock_guard<std::mutex> g(mLock);
    if (mUsed.size() > 200000) std::erase_if(mUsed, [day](const auto& kv) { return kv.second.day != day; });
    Used& u = mUsed.try_emplace(key, Used{day, 0, 0}).first->second;
    if (u.day != day) u = Used{day, 0, 0};
    // Checked before counting. The wait rounds up too: 1500 ms before midnight gives 2 s.
    if (u.batches + 1 > mBatches || u.lines + lines > mLines)
        return std::max<int64_t>(1, ((day + 1) * kDayMs - nowMs + 999) / 1000);
    ++u.batches;
    u.lines += lines;
    return 0;
}

} // namespace km::server
