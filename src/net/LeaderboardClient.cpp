#include "net/LeaderboardClient.h"

#include "engine/Engine.h"
#include "engine/JsonParse.h"
#include "framework/LogUtil.h"
#include "net/AesCbcUtil.h"
#include "net/HttpClient.h"
#include "net/HttpManager.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/prefs.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace km {

namespace {
using nlohmann::json;

constexpr const char* TAG = "Leaderboard";
constexpr size_t MAX_TICKET_CHARS = 1024;
constexpr size_t MAX_NAME_BYTES = 64;

// Sends the sealed body under the session; false when nothing could go out (no engine, no
// server, no cipher), and then no answer ever comes.
bool post(const std::string& path, const std::string& body, LeaderboardClient::Pending pending) {
    if (!Engine::exists()) return false;
    HttpClient* client = HttpClient::Instance();
    if (client->BaseUrl().empty()) return false;
    HttpRequest request;
    request.method = "POST";
    request.url = client->checkUrl(path);
    request.timeoutSeconds = HttpClient::TIMEOUT_SECONDS;
    try {
        request.body = AesCbcUtil::Encrypt(body);
    } catch (const std::exception& e) {
        LogUtil::E(std::string(TAG) + ": request not sent: " + e.what());
        return false;
    }
    request.headers = HttpManager::Instance().getHeaders();
    // In the page the browser's own jar carries the session; natively it is kept here.
    std::string cookie = Prefs::get().getString(HttpClient::KEY_COOKIE);
    if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
    client->startRoutine(LeaderboardClient::exchange(std::move(request), std::move(pending)));
    return true;
}

// The envelope of a sealed answer: its code and data, or nullopt when it is not one.
struct Envelope {
    int64_t code = 0;
    json data;
};
std::optional<Envelope> openEnvelope(const std::string& body) {
    std::string text;
    try {
        text = AesCbcUtil::Decipher(body);
    } catch (const std::exception&) {
        // Refusals may come unsealed: the server seals only what it answers with success.
        text = body;
    }
    json doc = km::parseJson(text);
    if (!doc.is_object()) return std::nullopt;
    auto code = doc.find("code");
    if (code == doc.end() || !code->is_number_integer()) return std::nullopt;
    Envelope e;
    e.code = code->get<int64_t>();
    if (auto data = doc.find("data"); data != doc.end()) e.data = *data;
    return e;
}

bool success(int64_t code) {
    return code == 0 || code == 200;
}

// The data of a successful sealed answer.
std::optional<json> answerData(const HttpResponse& response) {
    if (response.status != 200) return std::nullopt;
    std::optional<Envelope> e = openEnvelope(response.body);
    if (!e || !success(e->code)) return std::nullopt;
    return std::move(e->data);
}

// Whole numbers only: a rank or a score the server wrote as 1.5 or "3" is not one.
std::optional<int64_t> wholeNumber(const json& j) {
    if (j.is_number_integer()) return j.get<int64_t>();
    return std::nullopt;
}

std::optional<BoardRow> readRow(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto rank = j.find("rank");
    auto name = j.find("name");
    auto score = j.find("score");
    if (rank == j.end() || name == j.end() || score == j.end() || !name->is_string()) return std::nullopt;
    std::optional<int64_t> r = wholeNumber(*rank);
    std::optional<int64_t> s = wholeNumber(*score);
    const std::string& text = name->get_ref<const std::string&>();
    if (!r || !s || *r < 1 || text.size() > MAX_NAME_BYTES) return std::nullopt;
    return BoardRow{*r, text, *s};
}

std::optional<std::vector<BoardRow>> readRows(const json& j) {
    if (!j.is_array() || j.size() > size_t(LeaderboardClient::MAX_TOP) * 2) return std::nullopt;
    std::vector<BoardRow> rows;
    for (const json& item : j) {
        std::optional<BoardRow> row = readRow(item);
        if (!row) return std::nullopt;
        rows.push_back(std::move(*row));
    }
    return rows;
}

std::optional<BoardStanding> readStanding(const json& j) {
    if (!j.is_object()) return std::nullopt;
    BoardStanding out;
    auto rank = j.find("rank");
    auto score = j.find("score");
    auto around = j.find("around");
    if (rank != j.end() && !rank->is_null()) {
        out.rank = wholeNumber(*rank);
        if (!out.rank || *out.rank < 1) return std::nullopt;
    }
    if (score != j.end() && !score->is_null()) {
        out.score = wholeNumber(*score);
        if (!out.score) return std::nullopt;
    }
    if (around != j.end() && !around->is_null()) {
        std::optional<std::vector<BoardRow>> rows = readRows(*around);
        if (!rows) return std::nullopt;
        out.around = std::move(*rows);
    }
    return out;
}

// A seed as the ticket carries it: decimal, below 2^32.
bool readableSeed(const std::string& seed) {
    if (seed.empty() || seed.size() > 10) return false;
    if (!std::all_of(seed.begin(), seed.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    uint64_t v = 0;
    std::from_chars(seed.data(), seed.data() + seed.size(), v);
    return v <= 0xffffffffull;
}

// Printable ASCII without spaces, quotes or backslashes: such a text is the same inside a JSON
// string and inside a stored line, so neither needs escaping.
bool plainText(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c > 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

bool readableTicket(const std::string& id) {
    return !id.empty() && id.size() <= MAX_TICKET_CHARS && plainText(id);
}

std::optional<GameTicket> readTicket(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto id = j.find("ticket");
    auto seed = j.find("seed");
    if (id == j.end() || seed == j.end() || !id->is_string() || !seed->is_string()) return std::nullopt;
    GameTicket t{id->get<std::string>(), seed->get<std::string>()};
    if (!readableTicket(t.id) || !readableSeed(t.seed)) return std::nullopt;
    return t;
}

// The store keeps the ticket as "ID SEED" and the queue as one "TICKET SCORE MOVES" line per
// game: all plain text, so no JSON reader is needed to read them back.
std::optional<GameTicket> storedTicket() {
    std::string text = Prefs::get().getString(LeaderboardClient::KEY_TICKET);
    size_t space = text.find(' ');
    if (space == std::string::npos) return std::nullopt;
    GameTicket t{text.substr(0, space), text.substr(space + 1)};
    if (!readableTicket(t.id) || !readableSeed(t.seed)) return std::nullopt;
    return t;
}

std::string lineOf(const GameSubmission& g) {
    return g.ticket + ' ' + std::to_string(g.score) + ' ' + g.moves;
}

std::optional<GameSubmission> readLine(const std::string& line) {
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) return std::nullopt;
    GameSubmission g{line.substr(0, a), 0, line.substr(b + 1)};
    // Whole digits only, as the game writes them: no sign, no spaces, nothing after.
    const char* first = line.data() + a + 1;
    const char* last = line.data() + b;
    auto [end, ec] = std::from_chars(first, last, g.score);
    if (ec != std::errc() || end != last || *first == '-') return std::nullopt;
    if (!readableTicket(g.ticket) || !plainText(g.moves)) return std::nullopt;
    return g;
}

std::string bodyOf(const GameSubmission& g) {
    return R"({"ticket":")" + g.ticket + R"(","score":)" + std::to_string(g.score) + R"(,"moves":")" +
           g.moves + "\"}";
}

// The status an outcome is read from: an envelope's code stands for the status it would be.
LeaderboardClient::Outcome outcomeOfStatus(int64_t status) {
    // No answer, a server in trouble, too many requests, or a session that the next login
    // renews: the game waits and sends again.
    if (status == 0 || status == 401 || status == 408 || status == 429 || status >= 500)
        return LeaderboardClient::Outcome::Later;
    if (status >= 400) return LeaderboardClient::Outcome::Refused;
    return LeaderboardClient::Outcome::Later;
}

std::unique_ptr<LeaderboardClient>& instanceSlot();
} // namespace

LeaderboardClient& LeaderboardClient::Instance() {
    std::unique_ptr<LeaderboardClient>& slot = instanceSlot();
    if (!slot) slot.reset(new LeaderboardClient());
    return *slot;
}

void LeaderboardClient::ResetForTests() {
    instanceSlot().reset();
}

std::optional<GameTicket> LeaderboardClient::takeTicket() {
    std::optional<GameTicket> ticket = storedTicket();
    PreferencesStore& prefs = Prefs::get();
    if (prefs.hasKey(KEY_TICKET)) {
        prefs.deleteKey(KEY_TICKET);
        prefs.commit();
    }
    return ticket;
}

// Sends one request and hands its answer over on a later frame. The flight token lives as
// long as the routine does, so an engine torn down mid-request frees the slot with it. One
// routine for every call, the answer read by its kind: fewer copies of the same machinery.
Routine LeaderboardClient::exchange(HttpRequest request, Pending pending) {
    std::shared_ptr<const HttpExchange> ex = Http::get().send(std::move(request));
    while (!ex->done)
        co_await NextFrame{};
    Instance().answered(pending, ex->response);
}

void LeaderboardClient::prefetchTicket() {
    if (!mTicketFlight.expired() || storedTicket()) return;
    auto flight = std::make_shared<const int>(0);
    if (post(URL_TICKET, "{}", Pending{Call::Ticket, flight, {}, 0})) mTicketFlight = flight;
}

void LeaderboardClient::answered(const Pending& pending, const HttpResponse& response) {
    switch (pending.call) {
    case Call::Ticket: {
        std::optional<json> data = answerData(response);
        std::optional<GameTicket> ticket = data ? readTicket(*data) : std::nullopt;
        if (!ticket) {
            LogUtil::D(TAG, "no ticket: " + std::to_string(response.status));
            return;
        }
        PreferencesStore& prefs = Prefs::get();
        prefs.setString(KEY_TICKET, ticket->id + ' ' + ticket->seed);
        prefs.commit();
        return;
    }
    case Call::Submit:
        return submitted(pending.ticket, response);
    case Call::Top: {
        std::optional<json> data = answerData(response);
        std::optional<std::vector<BoardRow>> rows = data ? readRows(*data) : std::nullopt;
        if (mListener) mListener->onTop(pending.ask, rows);
        return;
    }
    case Call::Me: {
        std::optional<json> data = answerData(response);
        std::optional<BoardStanding> standing = data ? readStanding(*data) : std::nullopt;
        if (standing) mLastRank = standing->rank;
        if (mListener) mListener->onStanding(pending.ask, standing);
        return;
    }
    case Call::Name: {
        std::optional<json> data = answerData(response);
        std::optional<std::string> name;
        if (data && data->is_object())
            if (auto n = data->find("name"); n != data->end() && n->is_string() &&
                                             !n->get_ref<const std::string&>().empty() &&
                                             n->get_ref<const std::string&>().size() <= MAX_NAME_BYTES)
                name = n->get<std::string>();
        if (mListener) mListener->onName(pending.ask, name);
        return;
    }
    }
}

std::vector<GameSubmission> LeaderboardClient::queued() const {
    std::vector<GameSubmission> games;
    std::string text = Prefs::get().getString(KEY_QUEUE);
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        if (std::optional<GameSubmission> g = readLine(text.substr(at, end - at)))
            games.push_back(std::move(*g));
        else
            Log::warning(std::string(KEY_QUEUE) + ": a line that is no game; it is dropped");
        at = end + 1;
    }
    return games;
}

void LeaderboardClient::saveQueue(const std::vector<GameSubmission>& games) {
    PreferencesStore& prefs = Prefs::get();
    if (games.empty()) {
        prefs.deleteKey(KEY_QUEUE);
    } else {
        std::string text;
        for (const GameSubmission& g : games)
            text += (text.empty() ? "" : "\n") + lineOf(g);
        prefs.setString(KEY_QUEUE, text);
    }
    prefs.commit();
}

void LeaderboardClient::submit(const GameSubmission& game) {
    // A record the server could never read is not kept: it would wait for ever.
    if (!readableTicket(game.ticket) || !plainText(game.moves)) {
        Log::warning(std::string(TAG) + ": a finished game's ticket or moves are not plain text; not sent");
        return;
    }
    std::vector<GameSubmission> games = queued();
    // The same game ended twice (the quit handler after the button) is one game.
    if (std::any_of(games.begin(), games.end(),
                    [&](const GameSubmission& g) { return g.ticket == game.ticket; }))
        return;
    games.push_back(game);
    if (games.size() > MAX_QUEUED) {
        Log::warning(std::string(TAG) + ": " + std::to_string(games.size() - MAX_QUEUED) +
                     " unsent game(s) dropped, the oldest");
        games.erase(games.begin(), games.end() - MAX_QUEUED);
    }
    saveQueue(games);
    sendNext();
}

void LeaderboardClient::loggedIn() {
    mRetry.reset();
    mRetrySeconds = FIRST_RETRY_SECONDS;
    prefetchTicket();
    sendNext();
}

// One game at a time, oldest first: the queue in the store is the only record of what waits.
void LeaderboardClient::sendNext() {
    if (!mSubmitFlight.expired() || !mRetry.expired()) return;
    std::vector<GameSubmission> games = queued();
    if (games.empty()) return;
    const GameSubmission game = games.front();
    auto flight = std::make_shared<const int>(0);
    if (post(URL_SUBMIT, bodyOf(games.front()), Pending{Call::Submit, flight, games.front().ticket, 0}))
        mSubmitFlight = flight;
}

void LeaderboardClient::submitted(const std::string& ticket, const HttpResponse& response) {
    Outcome outcome = submitOutcome(response.status, response.body);
    mSubmitFlight.reset();
    if (outcome == Outcome::Later) {
        LogUtil::D(TAG, "submission kept for later: " + std::to_string(response.status));
        scheduleRetry();
        return;
    }
    if (outcome == Outcome::Refused)
        Log::warning(std::string(TAG) + ": a finished game was refused (" + std::to_string(response.status) +
                     "); it is dropped");
    std::vector<GameSubmission> left = queued();
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i].ticket == ticket) {
            left.erase(left.begin() + std::ptrdiff_t(i));
            break;
        }
    saveQueue(left);
    mRetrySeconds = FIRST_RETRY_SECONDS;
    sendNext();
}

void LeaderboardClient::scheduleRetry() {
    if (!Engine::exists()) return;
    auto token = std::make_shared<const int>(0);
    mRetry = token;
    double wait = mRetrySeconds;
    mRetrySeconds = std::min(MAX_RETRY_SECONDS, mRetrySeconds * 2);
    HttpClient::Instance()->invokeLater(wait, [token] {
        LeaderboardClient& self = Instance();
        if (self.mRetry.lock() != token) return;
        self.mRetry.reset();
        self.sendNext();
    });
}

LeaderboardClient::Outcome LeaderboardClient::submitOutcome(int status, const std::string& body) {
    if (status != 200) return outcomeOfStatus(status);
    std::optional<Envelope> e = openEnvelope(body);
    if (!e) return Outcome::Later;
    if (!success(e->code)) return outcomeOfStatus(e->code);
    auto st = e->data.is_object() ? e->data.find("status") : e->data.end();
    if (e->data.is_object() && st != e->data.end() && *st == "queued") return Outcome::Queued;
    return Outcome::Later;
}

void LeaderboardClient::top(BoardKind board, int n, uint64_t ask) {
    n = std::clamp(n, 1, MAX_TOP);
    std::string body =
        R"({"board":")" + std::string(boardName(board)) + R"(","n":)" + std::to_string(n) + "}";
    if (!post(URL_TOP, body, Pending{Call::Top, nullptr, {}, ask}) && mListener)
        mListener->onTop(ask, std::nullopt);
}

void LeaderboardClient::me(BoardKind board, uint64_t ask) {
    std::string body = R"({"board":")" + std::string(boardName(board)) + "\"}";
    if (!post(URL_ME, body, Pending{Call::Me, nullptr, {}, ask}) && mListener)
        mListener->onStanding(ask, std::nullopt);
}

void LeaderboardClient::rename(uint64_t ask) {
    if (!post(URL_NAME, "{}", Pending{Call::Name, nullptr, {}, ask}) && mListener)
        mListener->onName(ask, std::nullopt);
}

namespace {
std::unique_ptr<LeaderboardClient>& instanceSlot() {
    static std::unique_ptr<LeaderboardClient> slot;
    return slot;
}
} // namespace

} // namespace km
