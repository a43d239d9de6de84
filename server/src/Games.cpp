/*
 * Picks the store for tickets and submitted games by the URL's prefix; an unknown prefix throws
 * StorageError.
 */
#include "Games.h"

#include "PgGames.h"
#include "SqliteGames.h"
#include "Storage.h"

namespace km::server {

std::unique_ptr<Games> openGames(const std::string& url, int connections) {
    if (url.rfind("sqlite:", 0) == 0) {
        // Skips the 7 characters of "sqlite:", so "sqlite:game.db" opens game.db.
        std::string path = url.substr(7);
        if (path.empty()) throw StorageError("sqlite: needs a file path");
        return std::make_unique<SqliteGames>(path);
    }
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return std::make_unique<PgGames>(url, connections);
    throw StorageError("--db must be sqlite:PATH or a postgresql:// connection string");
}

} // namespace km::server
