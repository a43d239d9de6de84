#include "Api.h"

#include "net/AesCbcUtil.h"
#include "net/HttpManager.h"
#include "net/JsonRead.h"
#include "net/ServerRecords.h"
#include "platform/cipher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace km::server {

namespace {
using nlohmann::ordered_json;

// The ordered JSON type keeps the members as inserted: msg, code, data. Without a third argument
// data is written as null, so the member is present in failures too.
std::string envelope(int code, const std::string& msg, ordered_json data = nullptr) {
    ordered_json j;
    j["msg"] = msg;
    j["code"] = code;
    j["data"] = std::move(data);
    return compactText(j);
}

// The status appears twice, as the HTTP status and as the envelope's code. Failures are never
// sealed, even on routes whose success answer is.
ApiResponse failure(int status, const std::string& msg) {
    return {status, envelope(status, msg), {}, {}};
}

ApiResponse tooMany(int64_t retryAfterSeconds) {
    ApiResponse r = failure(429, "too many requests");
    r.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
    return r;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A member set to JSON null counts as absent, so a caller can demand a real value.
bool hasMember(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && !it->is_null();
}

// Carries no detail on purpose of uniformity: deciphering, parsing and field errors all look alike
// once caught in route. It does not derive from std::exception, so a handler for that type does
// not catch it.
struct Unreadable {};

// The deciphered body as a JSON object, or Unreadable.
nlohmann::json openBody(const std::string& body, const ServerSettings& s) {
    std::string text;
    try {
        text = AesCbcUtil::Decipher(body, s.cipherKey, s.cipherIv);
    } catch (const DecipherError&) {
        throw Unreadable{};
    }
    // With exceptions off, broken JSON yields a discarded value, which is no object, so the next
    // check covers it along with arrays and bare numbers.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) throw Unreadable{};
    return doc;
}

// Length is counted in bytes, 1 to 128. Control bytes are refused, but bytes from 0x80 up pass, so
// UTF-8 ids are accepted.
bool readableDeviceId(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool readableLogId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// A missing member and one of another type both give an empty text, so callers that need a value
// must check for empty.
std::string textMember(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether an ad-revenue figure the line carries (as a number, or as the attribution
// copy's text) is one an impression can have: finite, not negative, at most `most`.
bool believableRevenue(const nlohmann::json& doc, double most) {
    auto props = doc.find("properties");
    if (props == doc.end() || !props->is_object()) return true;
    for (const char* key : {"publisher_revenue", "af_revenue"}) {
        auto it = props->find(key);
        if (it == props->end()) continue;
        double v = 0;
        if (it->is_number()) {
            v = it->get<double>();
        } else if (it->is_string()) {
            const std::string& t = it->get_ref<const std::string&>();
            char* end = nullptr;
            v = std::strtod(t.c_str(), &end);
            if (t.empty() || end != t.c_str() + t.size()) return false;
        } else {
            return false;
        }
        if (!std::isfinite(v) || v < 0 || v > most) return false;
    }
    return true;
}

// What the report needs, read from the line; a line that is not a JSON object is still kept.
// False (and nothing read) for a line with an unbelievable revenue.
bool recordOf(std::string line, double mostRevenue, EventRecord& r) {
    nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_object()) {
        if (!believableRevenue(doc, mostRevenue)) return false;
        r.backend = textMember(doc, "backend");
        r.name = textMember(doc, "name");
        r.distinctId = textMember(doc, "distinct_id");
        auto t = doc.find("time");
        if (t != doc.end() && t->is_number_integer()) r.timeMs = t->get<int64_t>();
    }
    r.line = std::move(line);
    return true;
}

double asDouble(const std::string& money) {
    return std::strtod(money.c_str(), nullptr);
}

// A success of the ad network's calls: sealed like the game's other answers, code 0.
ordered_json adEnvelope(ordered_json data) {
    ordered_json j;
    j["msg"] = "success";
    j["code"] = 0;
    j["data"] = std::move(data);
    return j;
}

std::string viewOf(const nlohmann::json& doc) {
    auto it = doc.find("view");
    if (it == doc.end() || !it->is_string() || it->get<std::string>().empty() ||
        it->get<std::string>().size() > 64)
        throw Unreadable{};
    return it->get<std::string>();
}

// "board": "week" or "all"; nullopt for another name. Not a string: Unreadable.
std::optional<Board> boardOf(const nlohmann::json& doc) {
    auto it = doc.find("board");
    if (it == doc.end() || !it->is_string()) throw Unreadable{};
    const std::string& name = it->get_ref<const std::string&>();
    if (name == "week") return Board::Week;
    if (name == "all") return Board::All;
    return std::nullopt;
}

ordered_json rowJson(const BoardRow& row) {
    ordered_json j;
    j["rank"] = row.rank;
    j["name"] = row.name;
    j["score"] = row.score;
    return j;
}
} // namespace

Api::Api(const ServerSettings& settings, Storage& storage, RewardChain chain, std::function<int64_t()> nowMs,
         Boards* boards)
    : mSettings(settings), mStorage(storage), mChain(std::move(chain)),
      mSession(settings.sessionSecret, settings.sessionSeconds), mCors(settings.corsOrigin),
      mAds(settings.adCreatives), mNowMs(std::move(nowMs)), mBoards(boards),
      mLogins(settings.loginsPerMinute, settings.loginBurst),
      mNewAccounts(settings.newAccountsPerMinute, settings.newAccountBurst),
      mCollected(settings.collectBatchesPerDay, settings.collectLinesPerDay),
      mTickets(settings.ticketSecret) {
}

void Api::attachGames(Games& games, std::function<void()> queued) {
    mGames = &games;
    mQueued = std::move(queued);
}

ApiResponse Api::badRequest() {
    return failure(400, "bad request");
}

ApiResponse Api::handle(const ApiRequest& request) const {
    ApiResponse out = route(request);
    mCors.decorate(request, out);
    return out;
}

ApiResponse Api::route(const ApiRequest& request) const {
    std::string path = request.target.substr(0, request.target.find('?'));
    struct Route {
        const char* path;
        const char* method;
        ApiResponse (Api::*run)(const ApiRequest&) const;
    };
    static const Route routes[] = {
        {"/api/block/config", "GET", nullptr},      {"/lw/auth2", "POST", &Api::login},
        {"/lw/user/info", "PUT", &Api::sync},       {"/collect/events", "POST", &Api::collect},
        {"/ad/fill", "POST", &Api::adFill},         {"/ad/start", "POST", &Api::adStart},
        {"/ad/complete", "POST", &Api::adComplete}, {"/lb/ticket", "POST", &Api::lbTicket},
        {"/lb/submit", "POST", &Api::lbSubmit},     {"/lb/top", "POST", &Api::boardTop},
        {"/lb/me", "POST", &Api::boardMe},          {"/lb/name", "POST", &Api::boardName},
    };
    try {
        for (const Route& r : routes) {
            if (path != r.path) continue;
            const bool boardCall =
                r.run == &Api::boardTop || r.run == &Api::boardMe || r.run == &Api::boardName;
            if (!mBoards && boardCall) break;
            if (request.method != r.method) {
                if (auto answer = mCors.preflight(request, r.method)) return *answer;
                return failure(405, "method not allowed");
            }
            return r.run ? (this->*r.run)(request) : config();
        }
        return failure(404, "not found");
    } catch (const Unreadable&) {
        return badRequest();
    } catch (const std::exception& e) {
        // The first line only: a database's detail lines may quote a row's values.
        std::string_view what = e.what();
        std::cerr << "korrimo-server: " << path << ": " << what.substr(0, what.find('\n')) << "\n";
        return failure(500, "server error");
    }
}

// AesCbcUtil::Encrypt's answer, its Base64 written by OpenSSL's encoder: the portable one,
// built for the game's front ends, took a tenth of a login's CPU.
std::string Api::seal(const std::string& text) const {
    BlockCipher* cipher = Cipher::get();
    if (!cipher) throw std::logic_error("no cipher installed");
    std::string bytes = cipher->encrypt(mSettings.cipherKey, mSettings.cipherIv, text);
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

ApiResponse Api::config() const {
    ConfigInfo info;
    info.red_dialog_show = mSettings.redDialogShow;
    info.close_dialog = mSettings.closeDialog;
    return {200, envelope(200, "success", toJson(info)), {}, {}};
}

ApiResponse Api::login(const ApiRequest& request) const {
    std::string text;
    try {
        text = AesCbcUtil::Decipher(request.body, mSettings.cipherKey, mSettings.cipherIv);
    } catch (const DecipherError&) {
        throw Unreadable{};
    }
    // Read without the tree: building it took more of a login than the database. A missing or
    // null device_id stays empty and is refused below.
    LoginRequest in;
    if (!readJsonText(text, in)) throw Unreadable{};
    if (in.device_id.empty() || in.device_id.size() > 128) throw Unreadable{};
    for (unsigned char c : in.device_id)
        if (c < 0x20 || c == 0x7f) throw Unreadable{};
    if (auto refused = admitLogin(request)) return *refused;

    int64_t now = mNowMs();
    // A returning device in one write; a first one only once its address may make an account.
    // An address out of new accounts is looked up on the reader first, so a flood of first
    // logins is turned away without queueing for the writer.
    bool mayCreate = request.peer.empty() || mNewAccounts.has(request.peer, now);
    std::optional<UserRecord> known;
    if (mayCreate || mStorage.knownDevice(in.device_id)) known = mStorage.loginKnown(in.device_id, now);
    if (!known && !request.peer.empty())
        if (int64_t wait = mNewAccounts.take(request.peer, now)) return tooMany(wait);
    UserRecord user = known ? *known : mStorage.login(in.device_id, now);
    if (user.userId > std::numeric_limits<int32_t>::max()) throw std::runtime_error("user id beyond 32 bits");

    LoginResponse out;
    out.package_name = HttpManager::APPLICATION_ID;
    out.money = asDouble(user.money);
    out.create_time = user.createTime;
    out.user_id = int32_t(user.userId);
    out.login_time = user.loginTime;
    out.rv_count = user.rvCount;
    out.device_id = user.deviceId;
    out.country = in.country.size() <= 8 ? in.country : "";
    ApiResponse res{200, seal(envelopeText(200, "success", out)), {}, {}};
    // A new session for every login, which ends the ones before it (see sessionCaller).
    res.setCookie = std::string(Session::COOKIE_NAME) + "=" +
                    mSession.issue(user.userId, user.loginTime, now / 1000) +
                    "; Max-Age=" + std::to_string(mSession.lifetimeSeconds()) +
                    "; Path=/; HttpOnly; SameSite=Strict" + (mSettings.tls ? "; Secure" : "");
    return res;
}

std::optional<ApiResponse> Api::admitLogin(const ApiRequest& request) const {
    if (request.peer.empty()) return std::nullopt;
    if (int64_t wait = mLogins.take(request.peer, mNowMs())) return tooMany(wait);
    return std::nullopt;
}

std::optional<Api::Caller> Api::sessionCaller(const ApiRequest& request) const {
    int64_t now = mNowMs() / 1000;
    for (const auto& [name, value] : request.headers) {
        if (!equalsIgnoreCase(name, "Cookie") && !equalsIgnoreCase(name, "Set-Cookie")) continue;
        std::optional<std::string_view> token = Session::fromCookieHeader(value);
        if (!token) continue;
        std::optional<Session::Claims> claims = mSession.verify(*token, now);
        if (!claims) continue;
        std::optional<Storage::SessionState> state = mStorage.sessionState(claims->userId);
        if (state && state->loginTime == claims->loginMs && state->revokedLogin != claims->loginMs)
            return Caller{claims->userId, std::move(state->deviceId)};
    }
    return std::nullopt;
}

std::optional<int64_t> Api::sessionUser(const ApiRequest& request) const {
    if (std::optional<Caller> caller = sessionCaller(request)) return caller->userId;
    return std::nullopt;
}

// A sync claims a balance; it is credited with the envelope steps along the reward chain that
// evidence backs (verified rewarded views not used before, then the device's allowance, within
// the hourly and daily caps), one step per view, and no more. The part no evidence backs is not
// stored: the answer is the chain check's refusal and the device is flagged, while the next
// honest sync is still credited what its own views back.
ApiResponse Api::sync(const ApiRequest& request) const {
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    nlohmann::json doc = openBody(request.body, mSettings);
    SynRequest in;
    try {
        readJson(doc, in);
    } catch (const std::exception&) {
        throw Unreadable{};
    }
    for (const char* key : {"coin", "coin_today", "money", "money_today", "rv_count"})
        if (!hasMember(doc, key)) throw Unreadable{};
    // No balance the server can hold is longer than the chain's top, so nothing longer is read.
    if (in.money.size() > mChain.top().size()) throw Unreadable{};
    std::optional<Money> proposed = Money::parse(in.money);
    if (!proposed || proposed->isNegative() || in.rv_count < 0) throw Unreadable{};

    int64_t now = mNowMs();
    std::string requestId = randomHex(16);
    bool refused = false;
    std::optional<UserRecord> after = mStorage.credit(*userId, now, [&](const Storage::CreditState& st) {
        Storage::CreditPlan plan;
        Money have = Money::parse(st.user.money).value_or(Money());
        RewardChain::Walk walk = mChain.walk(have, *proposed);
        if (walk.verdict == RewardChain::Verdict::Same || walk.verdict == RewardChain::Verdict::Late)
            return plan;
        int64_t claimed = walk.verdict == RewardChain::Verdict::Reached ? walk.steps : 0;
        int64_t allowance = std::max<int64_t>(0, mSettings.allowanceSteps - st.unbackedSteps);
        int64_t backed =
            std::min({claimed, st.unusedViews + allowance, mSettings.stepsPerHour - st.stepsLastHour,
                      mSettings.stepsPerDay - st.stepsLastDay});
        backed = std::max<int64_t>(0, backed);
        if (backed > 0) {
            LedgerRow row;
            row.before = have.toF2();
            row.after = backed == claimed ? proposed->toF2() : mChain.advance(have, backed).toF2();
            row.steps = backed;
            row.views = backed - std::min(backed, allowance); // the allowance first: it is the free envelope
            row.timeMs = now;
            row.requestId = requestId;
            row.kind = "credit";
            plan.row = row;
        }
        if (backed < claimed || walk.verdict == RewardChain::Verdict::Refused)
            plan.refusal = Refusal{*userId, now, claimed, backed};
        refused = plan.refusal.has_value();
        return plan;
    });
    if (!after) return failure(401, "no valid session");
    if (refused) return failure(409, "balance refused");

    SynResponse out;
    out.package_name = HttpManager::APPLICATION_ID;
    out.money = asDouble(after->money);
    return {200, seal(envelopeText(200, "success", out)), {}, {}};
}

// {"placement", "format"}: a view of one of the format's creatives, bound to the session's
// player, its fill time the server's clock as it answers.
ApiResponse Api::adFill(const ApiRequest& request) const {
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    nlohmann::json doc = openBody(request.body, mSettings);
    auto placement = doc.find("placement");
    auto format = doc.find("format");
    if (placement == doc.end() || !placement->is_string() || placement->get<std::string>().size() > 128 ||
        format == doc.end() || !format->is_string() || !AdNetwork::knownFormat(format->get<std::string>()))
        throw Unreadable{};
    AdView view;
    view.viewId = randomHex(16);
    std::optional<AdCreative> creative = mAds.creativeFor(
        format->get<std::string>(), uint64_t(std::stoull(view.viewId.substr(0, 8), nullptr, 16)));
    if (!creative) return failure(404, "no fill");
    view.userId = *userId;
    view.format = creative->format;
    view.placement = placement->get<std::string>();
    view.creativeId = creative->id;
    view.lengthMs = creative->lengthMs;
    view.fillMs = mNowMs();
    mStorage.addView(view);
    ordered_json c;
    c["id"] = creative->id;
    c["title"] = creative->title;
    c["seconds"] = double(creative->lengthMs) / 1000.0;
    ordered_json data;
    data["view"] = view.viewId;
    data["creative"] = std::move(c);
    return {200, seal(compactText(adEnvelope(std::move(data)))), {}, {}};
}

// {"view", optionally "use": "envelope" or "revival"}: the view is on screen, and what it pays for
// is told now, before it can complete. Another player's view or an unknown one reads as unknown alike.
ApiResponse Api::adStart(const ApiRequest& request) const {
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    nlohmann::json doc = openBody(request.body, mSettings);
    std::string view = viewOf(doc);
    std::string use = AdNetwork::ENVELOPE_USE;
    if (auto u = doc.find("use"); u != doc.end()) {
        if (!u->is_string()) throw Unreadable{};
        use = u->get<std::string>();
        if (use != AdNetwork::ENVELOPE_USE && use != AdNetwork::REVIVAL_USE) throw Unreadable{};
    }
    if (!mStorage.startView(*userId, view, use, mNowMs())) return failure(404, "unknown view");
    return {200, seal(compactText(adEnvelope(ordered_json::object()))), {}, {}};
}

// {"view"}: the view closed. "rewarded" says whether it is evidence for an envelope.
ApiResponse Api::adComplete(const ApiRequest& request) const {
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    std::string view = viewOf(openBody(request.body, mSettings));
    int64_t now = mNowMs();
    std::optional<bool> rewarded = mStorage.completeView(
        *userId, view, now, [&](const AdView& v) { return AdNetwork::verified(v, now); });
    if (!rewarded) return failure(404, "unknown view");
    ordered_json data;
    data["rewarded"] = *rewarded;
    return {200, seal(compactText(adEnvelope(std::move(data)))), {}, {}};
}

// A batch of a device's event log: {"device_id", optionally "log" (the log's id), "offset" and "next" (where
// the batch starts and ends in the log), "lines" (the log's lines as texts)}. Plain JSON: the lines are the
// game's own analytics, nothing a player could turn into money. Only the device a login's session belongs to
// may send its log, so nobody can write lines in another device's name.
ApiResponse Api::collect(const ApiRequest& request) const {
    std::optional<Caller> caller = sessionCaller(request);
    if (!caller) return failure(401, "no valid session");
    nlohmann::json doc = nlohmann::json::parse(request.body, nullptr, false);
    if (!doc.is_object()) throw Unreadable{};
    std::string device = textMember(doc, "device_id");
    // Which of the device's logs: a log begun anew starts again at offset 0, under its own id.
    std::string log;
    if (auto l = doc.find("log"); l != doc.end()) {
        if (!l->is_string()) throw Unreadable{};
        log = l->get<std::string>();
        if (!readableLogId(log)) throw Unreadable{};
    }
    auto offset = doc.find("offset");
    auto next = doc.find("next");
    auto lines = doc.find("lines");
    if (!readableDeviceId(device) || offset == doc.end() || !offset->is_number_integer() ||
        offset->get<int64_t>() < 0 || next == doc.end() || !next->is_number_integer() ||
        next->get<int64_t>() < offset->get<int64_t>() || lines == doc.end() || !lines->is_array())
        throw Unreadable{};
    // A batch covers some of the log: an empty one stored at an offset would stand for the
    // real batch there, which would then be answered as a duplicate and never kept.
    if (lines->empty() || next->get<int64_t>() == offset->get<int64_t>()) throw Unreadable{};
    if (caller->deviceId != device) return failure(403, "not the session's device");
    std::vector<EventRecord> events;
    events.reserve(lines->size());
    size_t refused = 0;
    for (auto& line : *lines) {
        if (!line.is_string()) throw Unreadable{};
        EventRecord r;
        if (recordOf(line.get<std::string>(), mSettings.maxImpressionRevenue, r))
            events.push_back(std::move(r));
        else
            ++refused;
    }
    if (int64_t wait = mCollected.take(device, int64_t(lines->size()), mNowMs())) return tooMany(wait);
    if (refused > 0)
        std::cerr << "korrimo-server: collector refused " << refused << " line(s) of device "
                  << mSession.logTag(device) << ": revenue out of bounds\n";
    Storage::Stored stored =
        mStorage.storeEvents(device, log, offset->get<int64_t>(), next->get<int64_t>(), events);
    ordered_json data;
    data["stored"] = stored.duplicate ? 0 : events.size();
    data["duplicate"] = stored.duplicate;
    data["next"] = stored.next;
    data["refused"] = stored.duplicate ? 0 : refused;
    return {200, envelope(200, "success", std::move(data)), {}, {}};
}

// {"board", "n"}: the board's best n, n held to 1..100.
ApiResponse Api::boardTop(const ApiRequest& request) const {
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    nlohmann::json doc = openBody(request.body, mSettings);
    std::optional<Board> board = boardOf(doc);
    auto n = doc.find("n");
    if (n == doc.end() || !n->is_number_integer()) throw Unreadable{};
    if (!board) return failure(404, "unknown board");
    int count = int(std::clamp<int64_t>(n->get<int64_t>(), 1, 100));
    ordered_json rows = ordered_json::array();
    for (const BoardRow& row : mBoards->top(*board, count, mNowMs()))
        rows.push_back(rowJson(row));
    return {200, seal(envelope(200, "success", std::move(rows))), {}, {}};
}

// {"board"}: the player's rank, best score and the rows around it; rank and score null and no
// rows while the player has no game on that board.
ApiResponse Api::boardMe(const ApiRequest& request) const {
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    std::optional<Board> board = boardOf(openBody(request.body, mSettings));
    if (!board) return failure(404, "unknown board");
    std::optional<Standing> standing = mBoards->me(*userId, *board, mNowMs());
    ordered_json data;
    data["rank"] = standing ? ordered_json(standing->rank) : ordered_json(nullptr);
    data["score"] = standing ? ordered_json(standing->score) : ordered_json(nullptr);
    data["around"] = ordered_json::array();
    if (standing)
        for (const BoardRow& row : standing->around)
            data["around"].push_back(rowJson(row));
    return {200, seal(envelope(200, "success", std::move(data))), {}, {}};
}

// {}: the player's two words chosen again.
ApiResponse Api::boardName(const ApiRequest& request) const {
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    openBody(request.body, mSettings);
    ordered_json data;
    data["name"] = mBoards->rename(*userId);
    return {200, seal(envelope(200, "success", std::move(data))), {}, {}};
}

// {}: a new ticket of the session's player, bound to the player (sessions change at every login)
// and signed, with the seed the game's draws come from.
ApiResponse Api::lbTicket(const ApiRequest& request) const {
    if (!mGames) return failure(404, "not found");
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    openBody(request.body, mSettings);
    GameTicket t = mGames->issueTicket(*userId, TicketSigner::newId(), TicketSigner::newSeed(), mNowMs());
    ordered_json data;
    data["ticket"] = mTickets.sign(t.id, t.userId, t.seed);
    data["seed"] = std::to_string(t.seed);
    return {200, seal(envelope(200, "success", std::move(data))), {}, {}};
}

// {"ticket", "score", "moves"}: the game ended; it is queued for its replay, its ticket used.
// A ticket never issued or not as signed is 404, another player's 403, one used before 409.
ApiResponse Api::lbSubmit(const ApiRequest& request) const {
    if (!mGames) return failure(404, "not found");
    std::optional<int64_t> userId = sessionUser(request);
    if (!userId) return failure(401, "no valid session");
    nlohmann::json doc = openBody(request.body, mSettings);
    auto ticket = doc.find("ticket");
    auto score = doc.find("score");
    auto moves = doc.find("moves");
    if (ticket == doc.end() || !ticket->is_string() || ticket->get_ref<const std::string&>().size() > 256 ||
        score == doc.end() || !score->is_number_integer() || moves == doc.end() || !moves->is_string())
        throw Unreadable{};
    // Scores are sums of merges: far below what a double holds exactly.
    const int64_t claimed = score->get<int64_t>();
    if (claimed < 0 || claimed > (int64_t(1) << 53)) throw Unreadable{};
    const std::string& text = moves->get_ref<const std::string&>();
    const size_t count = text.empty() ? 0 : size_t(std::count(text.begin(), text.end(), ',')) + 1;
    if (count > size_t(mSettings.maxMoves)) return failure(413, "too many moves");

    std::optional<std::string> id = TicketSigner::idOf(ticket->get_ref<const std::string&>());
    std::optional<GameTicket> stored = id ? mGames->ticket(*id) : std::nullopt;
    if (!stored || !mTickets.matches(ticket->get_ref<const std::string&>(), *stored))
        return failure(404, "unknown ticket");
    Games::Submitted done = mGames->submit(stored->id, *userId, claimed, text, mNowMs());
    switch (done.outcome) {
    case Games::Submit::UnknownTicket:
        return failure(404, "unknown ticket");
    case Games::Submit::OtherDevice:
        return failure(403, "not this device's ticket");
    case Games::Submit::Used:
        return failure(409, "ticket used");
    case Games::Submit::Queued:
        break;
    }
    if (mQueued) mQueued();
    ordered_json data;
    data["status"] = "queued";
    return {200, seal(envelope(200, "success", std::move(data))), {}, {}};
}

} // namespace km::server
