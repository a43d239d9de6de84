/*
 * Picks the leaderboard backend by the prefix of the database URL, SQLite or PostgreSQL, and hands
 * it the loaded time zone and name words.
 */
#include "Boards.h"

#include "PgBoards.h"
#include "ServerSettings.h"
#include "SqliteBoards.h"
#include "Storage.h"

namespace km::server {

std::unique_ptr<Boards> openBoards(const std::string& url, const ServerSettings& settings) {
    // Zone and words load before the URL is looked at, so a failure there is reported ahead of a
    // bad URL.
    TimeZone zone = TimeZone::load(settings.timeZone, settings.zoneFolder);
    NameWords words = NameWords::load(settings.nameWords);
    if (url.rfind("sqlite:", 0) == 0) {
        std::string path = url.substr(7);
        if (path.empty()) throw StorageError("sqlite: needs a file path");
        return std::make_unique<SqliteBoards>(path, std::move(zone), std::move(words));
    }
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return std::make_unique<PgBoards>(url, settings.dbConnections, std::move(zone), std::move(words));
    throw StorageError("--db must be sqlite:PATH or a postgresql:// connection string");
}

} // namespace km::server
