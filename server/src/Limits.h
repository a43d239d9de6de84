#pragma once
// Per-key limits kept in the process's memory: token buckets (a rate with a burst) and
// quotas per UTC day. Each server process keeps its own; a key that has been quiet long
// enough to be back where it started is forgotten, so the maps stay as small as the set of
// keys that are busy now. Any thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace km::server {

class TokenBuckets {
public:
    TokenBuckets(double perMinute, double burst) : mPerMs(perMinute / 60000.0), mBurst(burst) {}
    // 0 when the key had a token (now taken), else the whole seconds until it has one.
    int64_t take(const std::string& key, int64_t nowMs);
    // Whether take would find a token now, taking none.
    bool has(const std::string& key, int64_t nowMs);

private:
    struct Bucket {
        double tokens;
        int64_t atMs;
    };
    double mPerMs, mBurst;
    std::mutex mLock;
    std::unordered_map<std::string, Bucket> mBuckets;
    int64_t mSweptMs = 0;
};

class DailyQuota {
public:
    DailyQuota(int64_t batches, int64_t lines) : mBatches(batches), mLines(lines) {}
    // Counts a batch of `lines` for the key when it fits today's quota; 0 then, else the
    // seconds until the next UTC day.
    int64_t take(const std::string& key, int64_t lines, int64_t nowMs);

private:
    struct Used {
        int64_t day, batches, lines;
    };
    int64_t mBatches, mLines;
    std::mutex mLock;
    std::unordered_map<std::string, Used> mUsed;
};

} // namespace km::server
