// korrimo-server: the game's backend. See server/README.md for its settings file.
#include "Api.h"
#include "Audit.h"
#include "Boards.h"
#include "HttpServer.h"
#include "Report.h"
#include "RewardChain.h"
#include "ServerSettings.h"
#include "Storage.h"

#include "engine/native/OpenSslCipher.h"
#include "platform/cipher.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: korrimo-server [--listen HOST:PORT] [--db sqlite:PATH|postgresql://...] [--settings "
                 "FILE]\n"
                 "                      [--access-log FILE] [--tls-cert FILE --tls-key FILE]\n"
                 "       korrimo-server report --db sqlite:PATH|postgresql://... --out FILE.html\n"
                 "       korrimo-server revoke DEVICE --db sqlite:PATH|postgresql://...\n"
                 "       korrimo-server audit --db sqlite:PATH|postgresql://... [--settings FILE]\n";
    return 2;
}

bool splitListen(const std::string& text, std::string& host, unsigned short& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string p = text.substr(colon + 1);
    if (p.empty() || p.size() > 5) return false;
    unsigned long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535) return false;
    port = static_cast<unsigned short>(v);
    return true;
}

int report(int argc, char** argv) {
    using namespace km::server;
    std::string db, out;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--db")
            db = argv[++i];
        else if (a == "--out")
            out = argv[++i];
        else
            return usage();
    }
    if (db.empty() || out.empty()) return usage();
    try {
        std::unique_ptr<Storage> storage = openStorage(db, 1);
        std::string html = reportHtml(reportFigures(*storage));
        std::FILE* f = std::fopen(out.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + out);
        bool ok = std::fwrite(html.data(), 1, html.size(), f) == html.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) throw std::runtime_error("cannot write " + out);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "korrimo-server report: " << e.what() << "\n";
        return 1;
    }
}

// Ends every session of one device, on every server process sharing the database.
int revoke(int argc, char** argv) {
    using namespace km::server;
    std::string device, db;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--db" && i + 1 < argc)
            db = argv[++i];
        else if (device.empty() && !a.empty() && a.rfind("--", 0) != 0)
            device = a;
        else
            return usage();
    }
    if (db.empty() || device.empty()) return usage();
    try {
        std::unique_ptr<Storage> storage = openStorage(db, 1);
        if (!storage->revokeSessions(device)) {
            std::cerr << "korrimo-server revoke: no such device\n";
            return 1;
        }
        std::cout << "korrimo-server revoke: the device's sessions are ended\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "korrimo-server revoke: " << e.what() << "\n";
        return 1;
    }
}

// Every mismatch between the stored accounts and their ledger, one line each on standard
// output; exit 1 when there is one (or the storage fails), 0 when every account adds up.
int auditCommand(int argc, char** argv) {
    using namespace km::server;
    std::string db, settingsPath;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--db")
            db = argv[++i];
        else if (a == "--settings")
            settingsPath = argv[++i];
        else
            return usage();
    }
    if (db.empty()) return usage();
    try {
        ServerSettings settings =
            settingsPath.empty() ? ServerSettings::defaults() : ServerSettings::load(settingsPath);
        RewardChain chain = RewardChain::load(settings.rewardList);
        std::unique_ptr<Storage> storage = openStorage(db, 1);
        AuditResult result = audit(*storage, chain, settings.allowanceSteps);
        for (const std::string& line : result.mismatches)
            std::cout << line << "\n";
        std::cout << "audit: " << result.accounts << " accounts, " << result.rows << " ledger rows, "
                  << result.mismatches.size() << " mismatches" << std::endl;
        return result.mismatches.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "korrimo-server audit: " << e.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace km::server;
    if (argc > 1 && std::string(argv[1]) == "report") return report(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "revoke") return revoke(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "audit") return auditCommand(argc, argv);
    std::string listen = "127.0.0.1:8480";
    std::string db = "sqlite:korrimo-server.db";
    std::string settingsPath, accessLogPath;
    HttpServer::TlsFiles tls;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--listen")
            listen = argv[++i];
        else if (a == "--db")
            db = argv[++i];
        else if (a == "--settings")
            settingsPath = argv[++i];
        else if (a == "--access-log")
            accessLogPath = argv[++i];
        else if (a == "--tls-cert")
            tls.cert = argv[++i];
        else if (a == "--tls-key")
            tls.key = argv[++i];
        else
            return usage();
    }
    if (tls.cert.empty() != tls.key.empty()) {
        std::cerr << "korrimo-server: --tls-cert and --tls-key go together\n";
        return 2;
    }
    std::string host;
    unsigned short port = 0;
    if (!splitListen(listen, host, port)) {
        std::cerr << "korrimo-server: --listen must be HOST:PORT\n";
        return 2;
    }
    try {
        ServerSettings settings =
            settingsPath.empty() ? ServerSettings::defaults() : ServerSettings::load(settingsPath);
        if (std::string bad = settings.check(); !bad.empty()) throw std::runtime_error(bad);
        settings.tls = !tls.cert.empty();
        RewardChain chain = RewardChain::load(settings.rewardList);
        km::OpenSslCipher cipher;
        km::Cipher::install(&cipher);
        std::unique_ptr<Storage> storage = openStorage(db, settings.dbConnections);
        std::unique_ptr<Boards> boards = openBoards(db, settings);
        Api api(
            settings, *storage, std::move(chain),
            [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            },
            boards.get());
        std::FILE* accessLog = stderr;
        if (!accessLogPath.empty()) {
            accessLog = std::fopen(accessLogPath.c_str(), "a");
            if (!accessLog) throw std::runtime_error("cannot open the access log " + accessLogPath);
        }
        std::setvbuf(accessLog, nullptr, _IOLBF, 1 << 14); // whole lines, even if the process is killed
        HttpServer server(settings, api, host, port, accessLog, tls);
        std::cout << "listening on " << server.address() << std::endl;
        server.run();
        if (accessLog != stderr) std::fclose(accessLog);
        std::cerr << "korrimo-server: stopped\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "korrimo-server: " << e.what() << "\n";
        return 1;
    }
}
