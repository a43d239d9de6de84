#pragma once
// What one korrimo-server process is told: the cipher shared with the game, the two
// remote settings, the session secret, the reward list and the limits. Secrets are never
// logged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace km::server {

// One house ad the server's network can fill: `format` is "rewarded", "interstitial",
// "banner" or "native"; `lengthMs` how long it plays, 15 s at most.
struct AdCreative {
    std::string id;
    std::string title;
    std::string format;
    int64_t lengthMs = 5000;
};

struct ServerSettings {
    std::string cipherKey; // secret; the game's
    std::string cipherIv;  // the game's
    std::string redDialogShow = "5";
    std::string closeDialog = "1";
    std::string sessionSecret;               // secret; random per process when not set
    int64_t sessionSeconds = 30 * 24 * 3600; // a session outlives many game starts
    std::string rewardList;                  // path of the reward list file
    std::string corsOrigin; // the browser page's origin allowed to call from its scripts; empty: none

    size_t maxBodyBytes = 16 * 1024; // a sealed login is about 400 bytes
    // A finished game's moves: three bytes a shot, sealed; 256 KiB holds 60,000 shots.
    size_t maxSubmitBytes = 256 * 1024;
    size_t maxHeaderBytes = 8 * 1024; // request line and headers together
    int requestSeconds = 10;          // to read one whole request once it has begun
    int idleSeconds = 30;             // a kept-alive connection with no request
    int maxConnections = 1024;
    int threads = 8;       // storage calls block theirs while the disk flushes
    int dbConnections = 8; // PostgreSQL pool size

    // Abuse limits, per client address (a trusted proxy's X-Forwarded-For names the client).
    int maxConnectionsPerAddress = 64;       // under maxConnections; a proxy's own are not counted
    std::vector<std::string> trustedProxies; // peer addresses whose X-Forwarded-For is believed
    int loginsPerMinute = 120;               // refill of the per-address login bucket
    int loginBurst = 60;                     // the bucket's size
    int newAccountsPerMinute = 10;           // refill of the per-address bucket for first logins
    int newAccountBurst = 20;
    // The collector, per device and UTC day, and the values it believes.
    int collectBatchesPerDay = 3000;
    int collectLinesPerDay = 50000;
    double maxImpressionRevenue = 1.0; // an ad impression's revenue above this is refused

    // Set by the command line, not the file: the server speaks TLS itself, so its cookies
    // are marked Secure.
    bool tls = false;

    std::vector<AdCreative> adCreatives = houseCreatives();
    // Envelope steps a device is credited without a verified rewarded view: the first envelope
    // of a first game opens without an ad.
    int64_t allowanceSteps = 1;
    // Envelope steps one device may be credited in any hour and any day. The fastest a person
    // earns one is its merges at one shot's animation each (5 x 0.4 s) and a rewarded ad (5 s):
    // 7 s, so 514 an hour and 12342 a day; doubled.
    int64_t stepsPerHour = 1028;
    int64_t stepsPerDay = 24685;

    // The leaderboards: the zone whose Monday 00:00 starts a week (a name of the system's zone
    // folder; the game's players are in China) and the word list of the players' names.
    std::string timeZone = "Asia/Shanghai";
    std::string zoneFolder = "/usr/share/zoneinfo";
    std::string nameWords; // path; the shipped assets/Names/words when not set

    // Leaderboards. The ticket secret signs game tickets: secret, random per process when not
    // set, so set it (the same everywhere) when more than one process takes submissions.
    std::string ticketSecret;
    // Verification threads inside this process; 0 leaves the queue to `verify` processes.
    int verifyThreads = 2;
    // Moves one submission may hold: a long game is a few thousand shots.
    int maxMoves = 10000;
    // Hammers and hands one game may use. An item costs 100 coins; the balance lab's best bot
    // (lookahead, 2000 games, no items) earned at most 38,544 coins in its longest game, 385
    // items' worth: the bound is that with the two the player starts with, rounded up.
    int maxItemUses = 400;
    // Where the block and probability tables the replays use are read from.
    std::string assetsDir;

    // One creative of each format, 5 s each.
    static std::vector<AdCreative> houseCreatives();

    // The game's development values: its settings file and its reward list, a fresh
    // random session secret.
    static ServerSettings defaults();
    // A settings file over the defaults. Throws std::runtime_error naming what is wrong.
    static ServerSettings load(const std::string& path);
    // Empty, or what makes the settings unusable.
    std::string check() const;
};

// `bytes` random bytes from OpenSSL as hex: secrets and ids nobody can guess.
std::string randomHex(size_t bytes);

} // namespace km::server
