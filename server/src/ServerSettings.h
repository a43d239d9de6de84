#pragma once
// What one korrimo-server process is told: the cipher shared with the game, the two
// remote settings, the session secret, the reward list and the limits. Secrets are never
// logged.
#include <cstddef>
#include <cstdint>
#include <string>

namespace km::server {

struct ServerSettings {
    std::string cipherKey; // secret; the game's
    std::string cipherIv;  // the game's
    std::string redDialogShow = "5";
    std::string closeDialog = "1";
    std::string sessionSecret;               // secret; random per process when not set
    int64_t sessionSeconds = 30 * 24 * 3600; // a session outlives many game starts
    std::string rewardList;                  // path of the reward list file
    std::string corsOrigin; // the browser page's origin allowed to call from its scripts; empty: none

    size_t maxBodyBytes = 16 * 1024;  // a sealed login is about 400 bytes
    size_t maxHeaderBytes = 8 * 1024; // request line and headers together
    int requestSeconds = 10;          // to read one whole request once it has begun
    int idleSeconds = 30;             // a kept-alive connection with no request
    int maxConnections = 1024;
    int threads = 8;       // storage calls block theirs while the disk flushes
    int dbConnections = 8; // PostgreSQL pool size

    // The game's development values: its settings file and its reward list, a fresh
    // random session secret.
    static ServerSettings defaults();
    // A settings file over the defaults. Throws std::runtime_error naming what is wrong.
    static ServerSettings load(const std::string& path);
    // Empty, or what makes the settings unusable.
    std::string check() const;
};

} // namespace km::server
