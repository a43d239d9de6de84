/*
 * Picks the database backend from the prefix of the connection string; the SQLite branch ignores
 * `connections`, and a string of neither kind throws StorageError before any database is opened.
 */
#include "Storage.h"

#include "PgStorage.h"
#include "SqliteStorage.h"

namespace km::server {

std::unique_ptr<Storage> openStorage(const std::string& url, int connections) {
    if (url.rfind("sqlite:", 0) == 0) {
        std::string path = url.substr(7);
        if (path.empty()) throw StorageError("sqlite: needs a file path");
        return std::make_unique<SqliteStorage>(path);
    }
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return std::make_unique<PgStorage>(url, connections);
    throw StorageError("--db must be sqlite:PATH or a postgresql:// connection string");
}

} // namespace km::server
