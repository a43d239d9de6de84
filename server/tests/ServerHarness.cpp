/*
 * Runs the real korrimo-server binary as a child process and talks to it over blocking HTTP, with
 * bodies sealed under the development key and IV. A test writes a settings file and picks a
 * database, starts the server with them, logs a device in, and hands the resulting cookie to the
 * ad and money calls. The port is known only after a successful start, because it is read from the
 * child's first output line. Process and login failures come back as values (false, -1, an empty
 * string), so the test decides what to assert.
 */
#include "ServerHarness.h"

#include "engine/native/BeastHttp.h"
#include "engine/native/OpenSslCipher.h"
#include "net/AesCbcUtil.h"
#include "platform/cipher.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace km::server::test {

namespace {
// seal and unseal call this first, so a test needs no cipher setup of its own. The static object
// keeps the installed pointer valid between calls.
OpenSslCipher& cipher() {
    static OpenSslCipher c;
    Cipher::install(&c);
    return c;
}
} // namespace

// A test that stops halfway leaves no child behind: the process is killed and reaped before its
// log file is deleted.
ServerProcess::~ServerProcess() {
    if (mPid > 0) kill9();
    if (!mErrPath.empty()) std::remove(mErrPath.c_str());
}

// The child's standard output goes into a pipe, which the parent reads for the listening line, and
// its standard error into a temporary file that errText reads later. With a listen port of 0 the
// line is how the chosen port becomes known.
bool ServerProcess::start(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return false;
    char errTemplate[] = "/tmp/korrimo-server-err-XXXXXX";
    int errFd = mkstemp(errTemplate);
    if (errFd < 0) return false;
    // A second start on the same object makes a new log, so the old one is removed before its path
    // is overwritten.
    if (!mErrPath.empty()) std::remove(mErrPath.c_str());
    mErrPath = errTemplate;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(errFd, 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        std::string exe = KORRIMO_SERVER;
        argv.push_back(exe.data());
        // execv takes writable char pointers, so the arguments are copied into strings that live
        // until the call.
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process; the parent then sees the pipe end without a line.
        _exit(127);
    }
    // The parent must drop its write end, or a child that dies early would never show as end of
    // file and the wait would last the full 20 s.
    close(out[1]);
    close(errFd);
    mPid = pid;
    std::string line;
    // One deadline covers the whole loop, so a line that arrives in pieces cannot stretch the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        mError = "no listening line; stdout: " + line + " stderr: " + errText();
        kill9();
        return false;
    }
    mPort = std::stoi(line.substr(prefix.size()));
    mUrl = "http://127.0.0.1:" + std::to_string(mPort);
    return true;
}

int ServerProcess::terminate() {
    if (mPid <= 0) return -1;
    ::kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
    // Forgetting the reaped pid keeps the destructor from signalling a number the system may have
    // given to another process.
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL cannot be caught, so the server runs none of its shutdown code. Does nothing when no
// child is running.
void ServerProcess::kill9() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
}

std::string ServerProcess::errText() const {
    std::ifstream in(mErrPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names compare without case and the first match wins. A missing header and an empty one both give
// "".
std::string Reply::header(const std::string& name) const {
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

Reply request(const std::string& method, const std::string& url, const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers) {
    BeastHttp http;
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.headers = headers;
    if (method != "GET") r.body = body;
    auto ex = http.send(std::move(r));
    while (!ex->done) { // the exchange's own 10 s time-out ends this
        http.poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Reply{ex->response.status, ex->response.body, ex->response.headers};
}

std::vector<std::pair<std::string, std::string>> gameHeaders() {
    return {{"lang", "cn"},
            {"iv", IV},
            {"Pkg-Name", "com.korrimo.merge.number.game"},
            {"Content-Type", "application/json;charset=utf-8"}};
}

std::string seal(const std::string& json) {
    cipher();
    return AesCbcUtil::Encrypt(json, KEY, IV);
}
std::string unseal(const std::string& body) {
    cipher();
    return AesCbcUtil::Decipher(body, KEY, IV);
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a modifiable string.
    std::string t = (std::filesystem::temp_directory_path() / "korrimo-srv-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    mPath = t;
}
TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
}

// Any kind other than "Sqlite" means PostgreSQL. On failure the test is marked failed and an
// unusable URL is returned, so the caller still gets a string.
std::string databaseUrl(const std::string& kind, const TempDir& dir) {
    if (kind == "Sqlite") return "sqlite:" + dir.path() + "/server.db";
    const char* base = std::getenv("KORRIMO_PG_URL");
    if (!base || !*base) {
        ADD_FAILURE() << "KORRIMO_PG_URL is not set: run through server/scripts/with-postgres.sh";
        return "postgresql://invalid";
    }
    static std::mt19937_64 rng(std::random_device{}());
    // The leading letter makes the name a valid unquoted SQL identifier, such as t48213.
    std::string name = "t" + std::to_string(rng() % 1000000000000ULL);
    PGconn* c = PQconnectdb(base);
    if (PQstatus(c) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot reach the test PostgreSQL: " << PQerrorMessage(c);
        PQfinish(c);
        return "postgresql://invalid";
    }
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) ADD_FAILURE() << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    std::string url = base;
    // Only the part after the last slash is replaced: a base ending in /postgres becomes one
    // ending in /t48213.
    return url.substr(0, url.rfind('/') + 1) + name;
}

// The extras are raw JSON members without a leading comma, which is added here only when they are
// not empty. The file name is fixed, so a second call in the same folder overwrites the first.
std::string writeSettings(const TempDir& dir, const std::string& secret, const std::string& extraLimits,
                          const std::string& extra) {
    std::string path = dir.path() + "/server.json";
    std::ofstream(path) << R"({"cipher":{"key":")" << KEY << R"(","iv":")" << IV << R"("},)"
                        << R"("remote":{"red_dialog_show":"6","close_dialog":"2"},)"
                        << R"("session":{"secret":")" << secret << R"(","lifetime_seconds":3600},)"
                        << R"("limits":{"threads":2)" << (extraLimits.empty() ? "" : "," + extraLimits) << "}"
                        << (extra.empty() ? "" : "," + extra) << "}";
    return path;
}

std::string loginCookie(const std::string& url, const std::string& device) {
    Reply r =
        request("POST", url + "/lw/auth2", seal(nlohmann::json{{"device_id", device}}.dump()), gameHeaders());
    std::string cookie = r.status == 200 ? r.header("Set-Cookie") : "";
    // "km_session=abc; Path=/" becomes "km_session=abc". An empty header stays empty, since find
    // then returns npos.
    return cookie.substr(0, cookie.find(';'));
}

namespace {
// Status is set on every call. The result is null for a status other than 200, and a discarded
// value, not an exception, if the body is not JSON.
nlohmann::json adCall(const std::string& url, const std::string& path, const std::string& cookie,
                      const nlohmann::json& body, int* status) {
    auto headers = gameHeaders();
    headers.emplace_back("Set-Cookie", cookie);
    Reply r = request("POST", url + path, seal(body.dump()), headers);
    *status = r.status;
    if (r.status != 200) return nullptr;
    return nlohmann::json::parse(unseal(r.body), nullptr, false);
}
} // namespace

bool watchAd(const std::string& url, const std::string& cookie, double holdSeconds, std::string* view,
             const std::string& format) {
    int status = 0;
    nlohmann::json fill =
        adCall(url, "/ad/fill", cookie, {{"placement", "test"}, {"format", format}}, &status);
    if (status != 200 || fill["code"] != 0) return false;
    std::string id = fill["data"]["view"];
    // Reported as soon as the view is filled, so the caller has the id even when a later step
    // returns false.
    if (view) *view = id;
    adCall(url, "/ad/start", cookie, {{"view", id}}, &status);
    if (status != 200) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
    nlohmann::json done = adCall(url, "/ad/complete", cookie, {{"view", id}}, &status);
    return status == 200 && done["data"]["rewarded"] == true;
}

int syncMoney(const std::string& url, const std::string& cookie, const std::string& money) {
    auto headers = gameHeaders();
    headers.emplace_back("Set-Cookie", cookie);
    return request("PUT", url + "/lw/user/info",
                   seal(R"({"coin":"0","coin_today":"0","money":")" + money +
                        R"(","money_today":"0","rv_count":1})"),
                   headers)
        .status;
}

int runAudit(const std::string& db, const std::string& settings, std::string* out) {
    std::string cmd =
        std::string(KORRIMO_SERVER) + " audit --db '" + db + "' --settings '" + settings + "' 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    // The pipe is drained before pclose, so an audit with much output cannot block on a full pipe
    // while its exit is awaited.
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace km::server::test
