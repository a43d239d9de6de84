// korrimo-server: the game's backend. See server/README.md for its settings file.
#include "Api.h"
#include "Audit.h"
#include "Boards.h"
#include "Games.h"
#include "HttpServer.h"
#include "Report.h"
#include "RewardChain.h"
#include "ServerSettings.h"
#include "Storage.h"
#include "Verifier.h"

#include "engine/native/OpenSslCipher.h"
#include "platform/cipher.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/resource.h>

namespace {

// Returns 2, so a caller can write `return usage()` and a wrong command line stays apart from exit
// 1, which stands for a failure while running.
int usage() {
    std::cerr << "usage: korrimo-server [--listen HOST:PORT] [--db sqlite:PATH|postgresql://...] [--settings "
                 "FILE]\n"
                 "                      [--access-log FILE] [--tls-cert FILE --tls-key FILE]\n"
                 "       korrimo-server report --db sqlite:PATH|postgresql://... --out FILE.html\n"
                 "       korrimo-server revoke DEVICE --db sqlite:PATH|postgresql://...\n"
                 "       korrimo-server audit --db sqlite:PATH|postgresql://... [--settings FILE]\n"
                 "       korrimo-server verify --db postgresql://... [--settings FILE] [--threads N] "
                 "[--until-empty]\n";
    return 2;
}

// Cuts at the last colon, so an IPv6 host keeps its own: `[::1]:8480` gives host `::1` and port
// 8480. `port` is written only on success, but `host` may already have changed when false is
// returned. Port 0 is accepted.
bool splitListen(const std::string& text, std::string& host, unsigned short& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string p = text.substr(colon + 1);
    // At most five digits, so `v` can't pass 99999 and the sum below can't overflow before the
    // range check.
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

// Reads all figures and builds the whole page before it opens the output, so a storage error
// leaves an existing report as it was.
int report(int argc, char** argv) {
    using namespace km::server;
    std::string db, out;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Each option here takes a value, so a last word without one is a usage error, and
        // `argv[++i]` below stays in range.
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
        ReportFigures figures = reportFigures(*storage);
        // The Games object is a temporary that lives to the end of this statement, which is long
        // enough for the figures to be read from it.
        addGameFigures(*openGames(db, 1), figures);
        std::string html = reportHtml(figures);
        std::FILE* f = std::fopen(out.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + out);
        bool ok = std::fwrite(html.data(), 1, html.size(), f) == html.size();
        // `fclose` stands first in the condition so that the file is closed even after a short
        // write. Its result counts too, because buffered bytes may reach the disk only then.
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
        // A trailing `--db` without a value falls through to the device branch, which takes no
        // word starting with `--`, so it ends in usage. So do a misspelt option and a second
        // device.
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
        // The chain and the allowance come from the settings and both go into the audit, so pass
        // the settings file the server runs under.
        ServerSettings settings =
            settingsPath.empty() ? ServerSettings::defaults() : ServerSettings::load(settingsPath);
        RewardChain chain = RewardChain::load(settings.rewardList);
        std::unique_ptr<Storage> storage = openStorage(db, 1);
        AuditResult result = audit(*storage, chain, settings.allowanceSteps);
        for (const std::string& line : result.mismatches)
            std::cout << line << "\n";
        // The summary follows the mismatches on the same stream, and is printed even when there
        // are none.
        std::cout << "audit: " << result.accounts << " accounts, " << result.rows << " ledger rows, "
                  << result.mismatches.size() << " mismatches" << std::endl;
        return result.mismatches.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "korrimo-server audit: " << e.what() << "\n";
        return 1;
    }
}

// Milliseconds since the Unix epoch from the system clock. Processes and restarts can compare
// these times, but they can jump when the clock is set.
int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Loads the game's process-wide tables, so it has to run before any worker thread. Both callers do
// so: one calls it ahead of the workers, the other as an argument to their constructor.
km::server::VerifyRules verifyRules(const km::server::ServerSettings& settings) {
    km::server::VerifyRules rules;
    rules.board = km::server::loadBoardRules(settings.assetsDir);
    rules.maxMoves = size_t(settings.maxMoves);
    rules.maxItemUses = settings.maxItemUses;
    return rules;
}

// A verification process: takes submitted games from the database's queue with any number of
// others, on any machine, one line per decided game on standard output. SIGTERM or SIGINT
// lets each thread finish the game in hand; --until-empty ends once the queue is empty.
int verifyCommand(int argc, char** argv) {
    using namespace km::server;
    std::string db, settingsPath;
    int threads = 1;
    bool untilEmpty = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // The one option without a value, so it is handled before the check that a value follows.
        if (a == "--until-empty") {
            untilEmpty = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--db")
            db = argv[++i];
        else if (a == "--settings")
            settingsPath = argv[++i];
        else if (a == "--threads") {
            std::string n = argv[++i];
            // One or two digits only, so `stoi` can't throw. The range check then refuses `0`,
            // `00` and `65`, while `64` passes.
            if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos)
                return usage();
            threads = std::stoi(n);
            if (threads < 1 || threads > 64) return usage();
        } else
            return usage();
    }
    if (db.empty()) return usage();
    if (db.rfind("sqlite:", 0) == 0) {
        std::cerr << "korrimo-server verify: on SQLite the server's own threads verify "
                     "(leaderboard.verify_threads)\n";
        return 2;
    }
    // Signals are taken by this thread alone, so a stop is heard between games.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // New threads inherit this mask, so it has to be set before the workers start. Otherwise a
    // signal could reach one of them and end the process in mid-game. A signal that arrives during
    // start-up stays pending until the loop below takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        ServerSettings settings =
            settingsPath.empty() ? ServerSettings::defaults() : ServerSettings::load(settingsPath);
        VerifyRules rules = verifyRules(settings);
        std::unique_ptr<Storage> storage = openStorage(db, 1); // the players' tables, made when missing
        std::unique_ptr<Games> games = openGames(db, threads);
        std::unique_ptr<Boards> boards = openBoards(db, settings);
        // Keeps the lines of different workers whole. It is declared before `workers`, as are the
        // games and boards, so all of them outlive the threads that use them.
        std::mutex out;
        VerifyWorkers workers(*games, *boards, std::move(rules), {threads, untilEmpty, 200}, wallMs,
                              [&](const SubmittedGame& g, const GameVerdict& v) {
                                  std::lock_guard<std::mutex> lock(out);
                                  std::cout << "game " << g.gameId << (v.ranked ? " ranked" : " refused: ")
                                            << v.reason << "\n"
                                            << std::flush;
                              });
        // 100 ms in nanoseconds. The wait returns -1 when it times out, so the loop looks at
        // `finished()` about ten times a second even when no signal comes. After a stop it goes on
        // until the last thread has ended.
        const timespec tick{0, 100 * 1000 * 1000};
        while (!workers.finished()) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) workers.stop();
        }
        workers.join();
        rusage used{};
        getrusage(RUSAGE_SELF, &used);
        // User plus system time of the whole process, loading included: 2 s and 500000 µs make
        // 2.5.
        const double cpu = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
        std::cerr << "korrimo-server verify: " << workers.decided() << " games decided, " << cpu
                  << " s CPU, stopped\n";
        // Storage failures change the exit code only with --until-empty, where the caller waits
        // for a complete run. A process that runs until it is stopped ends with 0, its failures
        // being in the log.
        return workers.failures() > 0 && untilEmpty ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "korrimo-server verify: " << e.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace km::server;
    // A command is recognised only as the first word. Anything else is read as the server's own
    // options.
    if (argc > 1 && std::string(argv[1]) == "report") return report(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "revoke") return revoke(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "audit") return auditCommand(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "verify") return verifyCommand(argc, argv);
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
    // True when exactly one of the two was given. With neither, the server speaks plain HTTP.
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
        // `check` returns the text of a problem, or nothing. The throw takes it to the handler
        // below, so it is printed and the exit code is 1.
        if (std::string bad = settings.check(); !bad.empty()) throw std::runtime_error(bad);
        // Set before the Api is built from these settings, because the session cookie gets its
        // Secure attribute from it.
        settings.tls = !tls.cert.empty();
        RewardChain chain = RewardChain::load(settings.rewardList);
        // Installed by address for the whole process. It is declared ahead of the Api and the
        // server, so it is destroyed after them.
        km::OpenSslCipher cipher;
        km::Cipher::install(&cipher);
        std::unique_ptr<Storage> storage = openStorage(db, settings.dbConnections);
        std::unique_ptr<Games> games = openGames(db, settings.dbConnections);
        std::unique_ptr<Boards> boards = openBoards(db, settings);
        Api api(settings, *storage, std::move(chain), wallMs, boards.get());
        // On SQLite the replays run on threads of this process; on PostgreSQL in `verify` processes.
        std::unique_ptr<VerifyWorkers> workers;
        if (db.rfind("sqlite:", 0) == 0 && settings.verifyThreads > 0) {
            // Done before the workers exist, so it can't touch a game that one of them has just
            // taken.
            games->requeueAbandoned();
            // These run for the life of the server, so `untilEmpty` is false. An idle worker looks
            // again after 1000 ms, or at once when the callback below wakes it.
            workers = std::make_unique<VerifyWorkers>(
                *games, *boards, verifyRules(settings),
                VerifyWorkers::Options{settings.verifyThreads, false, 1000}, wallMs);
        }
        // Holds the pointer by reference and tests it on each call: it is null when no workers run
        // here, and again after the reset at shutdown. A `verify` process gets no wake from here
        // and finds a new game on its next look, within its 200 ms wait.
        api.attachGames(*games, [&workers] {
            if (workers) workers->wake();
        });
        std::FILE* accessLog = stderr;
        if (!accessLogPath.empty()) {
            accessLog = std::fopen(accessLogPath.c_str(), "a");
            if (!accessLog) throw std::runtime_error("cannot open the access log " + accessLogPath);
        }
        // On a newly opened log, `setvbuf` has to come before the first write, so it is called
        // before the server gets the stream.
        std::setvbuf(accessLog, nullptr, _IOLBF, 1 << 14); // whole lines, even if the process is killed
        HttpServer server(settings, api, host, port, accessLog, tls);
        // `endl` flushes, so a process waiting on a pipe for this line gets it before `run`
        // blocks.
        std::cout << "listening on " << server.address() << std::endl;
        server.run();
        if (workers) workers->stop(); // each finishes the game in hand
        // Ends the threads here, before the line that reports the stop and while the games and
        // boards they refer to still exist.
        workers.reset();
        if (accessLog != stderr) std::fclose(accessLog);
        std::cerr << "korrimo-server: stopped\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "korrimo-server: " << e.what() << "\n";
        return 1;
    }
}
