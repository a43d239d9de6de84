/*
 * Plays the game from text commands, one line at a time, and prints its state as a line of JSON
 * when asked. execute() splits a line, run() checks it against the command table and picks the
 * handler, and the handlers use the same host and input calls a front end does. Game time moves
 * only when a handler steps frames; net-wait and a held ad let real time pass while the game
 * stands still. The driver remembers how far it has reported events and haptic ticks, so each
 * state line carries only the new ones.
 */
#include "app/ScriptDriver.h"

#include "app/NativeServices.h"
#include "audio/SoundMgr.h"
#include "economy/DataManager.h"
#include "engine/Input.h"
#include "engine/JsonParse.h"
#include "engine/Tween.h"
#include "framework/EventBus.h"
#include "framework/ThreadManager.h"
#include "gameplay/Block.h"
#include "gameplay/GameConstant.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/SaveManager.h"
#include "net/HttpClient.h"
#include "net/HttpDataManager.h"
#include "net/LeaderboardClient.h"
#include "net/ServerRecords.h"
#include "platform/http.h"
#include "platform/prefs.h"
#include "sdk/EventLog.h"
#include "sdk/ScriptedAdSdk.h"
#include "ui/GameScenes.h"
#include "ui/Tips.h"
#include "ui/UIManager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

namespace km {

namespace {

// Runs of blanks count as one separator, so a blank line gives an empty list, which execute()
// ignores.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

long long integer(const std::vector<std::string>& w, size_t i) {
    if (i >= w.size()) throw ScriptError("missing number");
    long long v = 0;
    auto [p, ec] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), v);
    // from_chars still moves past all the digits of a number that is too large.
    // "99999999999999999999" therefore ends at the word's end and is called out of range, while
    // the same digits followed by a letter are called not an integer.
    if (ec == std::errc::result_out_of_range && p == w[i].data() + w[i].size())
        throw ScriptError("out of range: " + ScriptDriver::printable(w[i]));
    if (ec != std::errc() || p != w[i].data() + w[i].size())
        throw ScriptError("not an integer: " + ScriptDriver::printable(w[i]));
    return v;
}

// An integer that must lie in [lo, hi]; a larger one is refused, never wrapped.
int integerIn(const std::vector<std::string>& w, size_t i, long long lo, long long hi) {
    long long v = integer(w, i);
    if (v < lo || v > hi)
        throw ScriptError("out of range (" + std::to_string(lo) + " to " + std::to_string(hi) +
                          "): " + ScriptDriver::printable(w[i]));
    // The cast loses nothing as long as lo and hi themselves fit an int; the widest pair used here
    // is INT32_MIN to INT32_MAX.
    return int(v);
}

double real(const std::vector<std::string>& w, size_t i) {
    if (i >= w.size()) throw ScriptError("missing number");
    char* end = nullptr;
    double v = std::strtod(w[i].c_str(), &end);
    // The whole word must be used up, so "1.5x" is refused. The finite test refuses "inf" and
    // "nan", which strtod accepts, and also "1e999", which it turns into infinity.
    if (end != w[i].c_str() + w[i].size() || !std::isfinite(v))
        throw ScriptError("not a number: " + ScriptDriver::printable(w[i]));
    return v;
}

// The words a command takes, its own name included; a line with more is refused so that a
// typo never runs half of what was meant.
void expectWords(const std::vector<std::string>& w, size_t count) {
    // "shoot 2 3" has three words against a count of 2 and gives "'shoot' takes 1 argument, extra:
    // 3". Too few words pass here and are caught by the number readers as a missing number.
    if (w.size() > count)
        throw ScriptError("'" + w[0] + "' takes " + std::to_string(count - 1) + " argument" +
                          (count == 2 ? "" : "s") + ", extra: " + ScriptDriver::printable(w[count]));
}

// The text after the first `words` words; the value of `pref str KEY VALUE` may hold spaces.
std::string rest(const std::string& line, size_t words) {
    size_t at = 0;
    for (size_t i = 0; i < words; ++i) {
        // Each round skips the blanks and then one word. If the line runs out, the first search
        // gives npos and the second passes it on, so the one test below covers both.
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return {};
    }
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return {};
    // Trailing blanks and the carriage return of a DOS line ending are cut off; blanks inside the
    // text stay as written.
    size_t end = line.find_last_not_of(" \t\r");
    return line.substr(at, end - at + 1);
}

// An inactive object hides everything below it, so a tap cannot land in a view that is not
// showing.
GameObject* firstActive(GameObject& root, const std::string& name) {
    if (!root.activeInHierarchy()) return nullptr;
    if (root.name() == name) return &root;
    for (size_t i = 0; i < root.childCount(); ++i)
        if (GameObject* f = firstActive(*root.child(i), name)) return f;
    return nullptr;
}

std::vector<Block*> blocksOf(GamePanel& panel) {
    std::vector<Block*> list;
    panel.gameObject().getComponentsInChildren(list, false);
    return list;
}

GamePanel* board() {
    return GamePanel::Existing();
}

struct Command {
    const char* name;
    size_t words; // with the name; 0 when the command reads the rest of the line or checks itself
};
// A new command needs a row here and a branch in run(). "state" is the one row without a branch:
// run() prints the state for whatever reaches its end, so a row with its branch forgotten would do
// the same.
const Command kCommands[] = {
    {"pref", 0},       {"start", 1}, {"quit", 1}, {"frames", 2},  {"seconds", 2}, {"settle", 1},
    {"shoot", 2},      {"press", 3}, {"drag", 3}, {"release", 3}, {"tap", 0},     {"tap-block", 3},
    {"focus-lost", 1}, {"state", 1}, {"ads", 2},  {"ad", 0},      {"net-wait", 0}};

} // namespace

std::string ScriptDriver::printable(std::string_view text, size_t max) {
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The limit is tested on the output before each byte. An escape adds four characters, so
        // the text may pass the limit by up to three before the cut; the note then gives the full
        // input length.
        if (out.size() >= max) {
            out += "... (" + std::to_string(text.size()) + " bytes)";
            break;
        }
        // A plain char may be negative, which would count as a control byte and index the digit
        // table below its start. Unsigned, bytes from 0x80 up pass through unchanged, and 0x1b
        // becomes \x1b.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// Passes everything to the device the script runs on and counts the haptic ticks for the
// state line.
class ScriptDriver::TickCounter : public Device {
public:
    explicit TickCounter(std::unique_ptr<Device> inner) : mInner(std::move(inner)) {}
    void playClip(const AudioClip& clip, float volume, bool muted, bool loop, uint64_t voice) override {
        mInner->playClip(clip, volume, muted, loop, voice);
    }
    void stopVoice(uint64_t voice) override { mInner->stopVoice(voice); }
    void setVoiceVolume(uint64_t voice, float volume, bool muted) override {
        mInner->setVoiceVolume(voice, volume, muted);
    }
    void selectionHaptic() override {
        ++ticks;
        mInner->selectionHaptic();
    }
    void openUrl(const std::string& url) override { mInner->openUrl(url); }
    Vec2 screenSize() const override { return mInner->screenSize(); }
    std::string uniqueIdentifier() override { return mInner->uniqueIdentifier(); }
    Device& inner() { return *mInner; }
    // A running total that is never reset; state() reports the difference from the total it saw
    // last.
    int ticks = 0;

private:
    std::unique_ptr<Device> mInner;
};

ScriptDriver::ScriptDriver(GameOptions options, std::ostream& out, std::unique_ptr<Device> device,
                           const ServicesMaker& makeServices, StandInAdSdk::Delivery delivery,
                           ScriptedAdSdk* ads)
    : mOut(out),
      mOwnedAds(ads ? nullptr : std::make_unique<ScriptedAdSdk>(ScriptedAdSdk::Mode::Auto, delivery)),
      mAds(ads ? ads : mOwnedAds.get()) {
    if (ads) ads->reset(ScriptedAdSdk::Mode::Auto);
    auto counter = std::make_unique<TickCounter>(std::move(device));
    // Kept before the pointer is moved away. The services and then the engine own the counter, so
    // this one is good only while the host lives.
    mDevice = counter.get();
    GameServices services = makeServices(std::move(counter));
    attachStandInAds(services, *mAds, true);
    services.adFrame = [this, frame = std::move(services.adFrame)](double seconds) {
        bool covered = frame(seconds);
        if (covered) holdShownAd();
        return covered;
    };
    // Scripted runs stay off the network unless pointed at a server.
    if (options.serverUrl.empty())
        if (const char* env = std::getenv("KORRIMO_SERVER")) options.serverUrl = env;
    // The host reads the same variable later, but the network switch depends on it and must be set
    // before the options are moved.
    options.network = !options.serverUrl.empty();
    mHost = std::make_unique<GameHost>(std::move(options), std::move(services));
    connectStandInAds(*mAds, *mHost);
    HttpClient::setFailureOutput(&std::cerr); // standard output carries the state lines
    if (EventLog* events = mHost->eventLog())
        mEventsRead = events->end(); // a data folder used before keeps its earlier lines
}

// These are process-wide and outlive a host, so without this a second game in the same process
// would begin with the first one's board count, toast, listeners and pending work.
void ScriptDriver::forgetEarlierGames() {
    SaveManager::ResetForTests();
    LeaderboardClient::ResetForTests();
    UIManager::ResetForTests();
    EventBus::ResetForTests();
    ThreadManager::dropPending();
    GamePanel::mergeCount = 0;
    Tips::forgetLastText();
    SoundMgr::takePlayedSounds();
}

Device& ScriptDriver::device() {
    return mDevice->inner();
}

ScriptDriver::~ScriptDriver() {
    // The failure output is process-wide too and would outlast this driver, so it goes to standard
    // output again.
    HttpClient::setFailureOutput(&std::cout);
    mHost.reset(); // the game lets go of the ad stand-in before it goes
}

void ScriptDriver::execute(const std::string& line) {
    std::vector<std::string> w = split(line);
    if (!w.empty()) run(w, line);
}

void ScriptDriver::run(const std::vector<std::string>& w, const std::string& line) {
    const std::string& cmd = w[0];
    auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                              [&](const Command& c) { return cmd == c.name; });
    if (known == std::end(kCommands)) throw ScriptError("unknown command '" + printable(cmd) + "'");
    if (known->words > 0) expectWords(w, known->words);
    if (cmd == "pref") return pref(w, line);
    if (cmd == "ads") return ads(w);
    if (cmd == "start") return mHost->start();
    if (cmd == "quit") {
        // Before 'start' there is no scene to tell, so only the flag is set. The flag stops
        // nothing by itself: execute() would still run a later line.
        if (mHost->started()) mHost->engine().sendQuit();
        mQuit = true;
        return;
    }
    // Everything below works on the scene, so only pref, ads, start and quit are answered before
    // this point.
    if (!mHost->started()) throw ScriptError("'" + cmd + "' needs 'start' first");
    if (cmd == "frames") {
        // Refused, not cast: a huge negative count would wrap into billions of frames.
        const long long n = integer(w, 1);
        if (n < 0) throw ScriptError("negative frame count: " + printable(w[1]));
        // The cap of 16,777,216 frames keeps the cast within an int; at 60 frames a second it is
        // about 78 hours of game time.
        return advance(int(std::min<long long>(n, 1 << 24)));
    }
    if (cmd == "seconds") {
        // Refused before rounding: a huge negative amount has no frame count at all.
        const double s = real(w, 1);
        if (s < 0) throw ScriptError("negative time: " + printable(w[1]));
        // The count takes a frame as 1/60 s, the default step: 1.5 gives 90 frames, and 0.005
        // rounds to none. The cap of a million seconds gives 60,000,000 frames, which still fits
        // an int.
        return advance(int(std::llround(std::min(s, 1e6) * 60.0)));
    }
    if (cmd == "settle") return settle();
    if (cmd == "shoot") return shoot(integerIn(w, 1, 0, GameConstant::COLUMN - 1));
    if (cmd == "press" || cmd == "drag" || cmd == "release") {
        // The pointer event is only handed over; no frame is stepped, so a script can place
        // several events before the next 'frames'.
        Vec2 p{float(real(w, 1)), float(real(w, 2))};
        Input& in = mHost->engine().input();
        if (cmd == "press") in.press(p);
        if (cmd == "drag") in.move(p);
        if (cmd == "release") in.release(p);
        return;
    }
    if (cmd == "tap") return tap(rest(line, 1));
    if (cmd == "tap-block")
        return tapBlock(integerIn(w, 1, 0, GameConstant::ROW - 1),
                        integerIn(w, 2, 0, GameConstant::COLUMN - 1));
    if (cmd == "focus-lost") return mHost->engine().sendFocus(false);
    if (cmd == "ad") return ad(w);
    if (cmd == "net-wait") return netWait(w.size() > 1 ? real(w, 1) : 15.0);
    // A stored board is outside input and need not be UTF-8: such bytes print as U+FFFD
    // rather than failing this and every later state line.
    mOut << state().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n"
         << std::flush;
}

void ScriptDriver::pref(const std::vector<std::string>& w, const std::string& line) {
    writePref(w, line);
    // Written between frames: stored at once, as a frame's end would.
    mHost->prefs().commit();
}

void ScriptDriver::writePref(const std::vector<std::string>& w, const std::string& line) {
    if (w.size() < 3) throw ScriptError("pref needs a type and a key");
    PreferencesStore& p = mHost->prefs();
    const std::string& kind = w[1];
    const std::string& key = w[2];
    // Handled before the value check, because a deletion has no value.
    if (kind == "del") {
        expectWords(w, 3);
        return p.deleteKey(key);
    }
    if (w.size() < 4) throw ScriptError("pref needs a value");
    if (kind == "int") {
        expectWords(w, 4);
        return p.setInt(key, integerIn(w, 3, INT32_MIN, INT32_MAX));
    }
    if (kind == "float") {
        expectWords(w, 4);
        return p.setFloat(key, float(real(w, 3)));
    }
    // Taken from the raw line, since the split words have lost the spacing. The check above asks
    // for a fourth word, so a script cannot store an empty string.
    if (kind == "str") return p.setString(key, rest(line, 3));
    throw ScriptError("pref type must be int, float, str or del");
}

void ScriptDriver::ads(const std::vector<std::string>& w) {
    // The table only refuses extra words, so a bare "ads" gets this far and is refused here
    // together with an unknown mode.
    auto mode = w.size() == 2 ? ScriptedAdSdk::parseMode(w[1]) : std::nullopt;
    if (!mode) throw ScriptError("ads takes auto, none or manual");
    mAds->setMode(*mode);
}

void ScriptDriver::ad(const std::vector<std::string>& w) {
    const std::string what = w.size() > 1 ? w[1] : "";
    bool done = false;
    // "fill all" counts as done even when nothing was waiting, while a single placement reports
    // whether it could be filled.
    if (what == "fill" && w.size() == 3)
        done = w[2] == "all" ? (mAds->fill(), true) : mAds->fill(w[2]);
    else if (what == "fail" && w.size() == 3)
        done = mAds->fail(w[2]);
    else if (what == "close" && w.size() == 2)
        done = mAds->close();
    else if (what == "show-fail" && w.size() == 2) {
        mAds->showFail();
        done = true;
    } else if (what == "hold" && w.size() == 3) {
        double seconds = real(w, 2);
        if (seconds < 0 || seconds > MAX_HOLD_SECONDS)
            throw ScriptError("ad hold takes 0 to " + std::to_string(int(MAX_HOLD_SECONDS)) +
                              " seconds: " + printable(w[2]));
        // The page's frames cannot stand still in real time.
        if (seconds > 0 && mAds->delivery() == StandInAdSdk::Delivery::Polled)
            throw ScriptError("ad hold needs a front end that can wait");
        // Only stored here; the wait happens in holdShownAd() on a frame that an ad covers. Zero
        // turns holding off.
        mHoldSeconds = seconds;
        return;
    } else
        throw ScriptError("ad takes fill PLACEMENT|all, fail PLACEMENT, close, show-fail or hold SECONDS");
    if (!done) throw ScriptError("nothing to " + what);
    settleStandInAds(*mAds); // a fill asked of the server's network has its answer
    // The callbacks run before the command returns, so the next command or state line sees what
    // they changed.
    mAds->drain();
}

void ScriptDriver::holdShownAd() {
    // Only a server's clock cares how long an ad was up; without one a hold would only cost
    // real time.
    uint64_t shows = mAds->fullScreenShows();
    // This is called on every covered frame, and the show count keeps one ad from being held
    // twice. mHeldShow is left alone on the early return, so a hold set while an ad is already up
    // still applies to that ad.
    if (mHoldSeconds <= 0 || shows == mHeldShow || !mAds->usesServer()) return;
    mHeldShow = shows;
    // Real time passes with the ad on screen, game time does not; the network's answers keep
    // coming, so the server sees the view as long as a player would have watched it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(mHoldSeconds));
    HttpTransport& http = Http::get();
    while (Clock::now() < until) {
        http.poll();
        mAds->tick(0);
        // Sleeps 2 ms or whatever is left, so the hold does not overrun by a whole step. If the
        // time has just run out, the negative span returns at once.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(2), until - Clock::now()));
    }
    settleStandInAds(*mAds);
    mAds->drain();
}

void ScriptDriver::advance(int frames) {
    // GameHost::frames() would quietly run no frames for a negative count; here it is an error.
    if (frames < 0) throw ScriptError("negative frame count");
    mHost->frames(frames);
}

// One sign of activity is enough to call the board busy; settle() steps frames until all of them
// are clear at the same time.
bool ScriptDriver::boardBusy(GamePanel& panel) const {
    Engine& e = mHost->engine();
    if (!panel.canClick || panel.hasMoving()) return true;
    // The move's writes are stored only once its board save has ended.
    if (SaveManager::Instance().moveOpen()) return true;
    if (e.tweens().anyTargeting(&panel.gameObject())) return true;
    return e.hasTaskUnder(panel.gameObject());
}

// Without a board the answer is false, the same rule by which settle() keeps waiting.
bool ScriptDriver::settled() const {
    GamePanel* panel = board();
    return panel && !boardBusy(*panel);
}

void ScriptDriver::settle() {
    // 3600 frames are 60 s at the default step. The board is tested before each frame, so one that
    // is already at rest costs no frame.
    const int limit = 60 * 60;
    for (int i = 0; i <= limit; ++i) {
        // Looked up again each round, since a frame may create or remove the board.
        GamePanel* panel = board();
        if (panel && !boardBusy(*panel)) return;
        mHost->frame();
    }
    throw ScriptError("the board did not settle within 60 s of game time");
}

void ScriptDriver::shoot(int column) {
    // Checked before the column is used as an index into initX, also for callers that do not come
    // through run().
    if (column < 0 || column >= GameConstant::COLUMN) throw ScriptError("column must be 0 to 4");
    GamePanel* panel = board();
    if (!panel) throw ScriptError("no board on screen");
    Vec2 at = panel->gameObject().rect().localToWorld().apply({float(panel->initX[size_t(column)]), 0});
    Input& in = mHost->engine().input();
    in.press(at);
    in.release(at);
    // One frame lets the game take up the touch before settle() looks; otherwise the board could
    // still appear idle and settle() would return before the shot had begun.
    mHost->frame();
    settle();
}

void ScriptDriver::tap(const std::string& name) {
    if (name.empty()) throw ScriptError("tap needs a name");
    // Views sit on the layers under the UI root: the front-most is the last child of the
    // highest layer that has one.
    if (GameObject* canvas = mHost->engine().find("Canvas"))
        for (const char* layer : {"tip", "panel", "scenes"}) {
            GameObject* holder = canvas->findPath(layer);
            if (!holder) continue;
            for (size_t i = holder->childCount(); i-- > 0;)
                if (GameObject* found = firstActive(*holder->child(i), name)) {
                    // The object is clicked directly, not through a screen point, and no frame is
                    // stepped; whatever needs one waits for the next command.
                    Input::click(*found);
                    return;
                }
        }
    throw ScriptError("no active element named '" + printable(name) + "'");
}

void ScriptDriver::tapBlock(int row, int column) {
    GamePanel* panel = board();
    if (!panel) throw ScriptError("no board on screen");
    // The cell is matched on the block's own row and column, so an empty cell finds nothing and
    // ends in the error below.
    for (Block* b : blocksOf(*panel))
        if (b->row == row && b->column == column) {
            // A real touch on the block: outside item mode the block ignores the pointer and
            // the board beneath takes it.
            Vec2 at = b->gameObject().rect().worldPosition();
            Input& in = mHost->engine().input();
            in.press(at);
            in.release(at);
            // One frame and no settle(), unlike shoot(): a script that needs the board at rest has
            // to ask for it.
            mHost->frame();
            // Leaving the loop here matters: the frame may have removed blocks, so the pointers in
            // the list must not be used after it.
            return;
        }
    throw ScriptError("no block in that cell");
}

nlohmann::ordered_json ScriptDriver::takeEvents() {
    // The ad stand-in has delivered every callback by now, so no line is half written.
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    EventLog* log = mHost->eventLog();
    if (!log) return events;
    EventLog::Read read = EventLog::readFrom(log->path(), mEventsRead, log->end());
    // Moving the start to where this read ended makes each line count once; the next call goes on
    // from there.
    mEventsRead = read.next;
    for (const std::string& line : read.lines) {
        nlohmann::json entry = km::parseJson(line);
        // A line that does not parse to an object is passed over, and the entry types other than
        // "track" and "event" are left out below.
        if (!entry.is_object()) continue;
        const std::string op = entry.value("op", "");
        if (op != "track" && op != "event") continue;
        // Two strings in braces become a JSON array of backend and name, not an object.
        events.push_back({entry.value("backend", ""), entry.value("name", "")});
    }
    return events;
}

// Not a plain read: the sounds, ticks and events are taken as they are reported, so a second call
// at once would show no new ticks or events. The keys come out in the order they are set here.
nlohmann::ordered_json ScriptDriver::state() {
    using J = nlohmann::ordered_json;
    J s;
    Engine& e = mHost->engine();
    s["frame"] = e.clock().frameCount;
    // Rounded to a millionth of a second, so one frame of 1/60 s prints as 0.016667 without the
    // noise of summed fractions.
    s["time"] = std::round(e.clock().time * 1e6) / 1e6;
    // Zero stands for an empty cell; the blocks found below overwrite it with their number.
    std::vector<std::vector<int>> cells(GameConstant::ROW, std::vector<int>(GameConstant::COLUMN, 0));
    J coins = J::array();
    if (GamePanel* panel = board())
        for (Block* b : blocksOf(*panel)) {
            // A block may stand outside the grid, and its row and column must not be used as
            // indexes then.
            if (b->row < 0 || b->row >= GameConstant::ROW || b->column < 0 ||
                b->column >= GameConstant::COLUMN)
                continue;
            cells[size_t(b->row)][size_t(b->column)] = b->mNum;
            if (b->mCoin && b->mCoin->activeSelf()) coins.push_back({b->row, b->column});
        }
    s["board"] = cells;
    s["coins"] = coins;
    s["score"] = DataManager::getCurrentScore();
    s["best"] = DataManager::getHighScore();
    s["coin"] = DataManager::getCoin();
    s["current_coin"] = DataManager::getCurrentCoin();
    s["money"] = DataManager::getMoney().toF2();
    s["current_money"] = DataManager::getCurrentMoney().toF2();
    s["hammer"] = DataManager::getItem(EventName::HAMMER_CHANGE);
    s["hand"] = DataManager::getItem(EventName::HAND_CHANGE);
    GameManager* gm = GameManager::Existing();
    // A missing template prints as null, so an absent block cannot be mistaken for a number.
    auto num = [](const std::shared_ptr<const BlockTemplate>& t) -> J {
        return t ? J(t->Content) : J(nullptr);
    };
    s["ready"] = gm ? num(gm->ReadyBlock()) : J(nullptr);
    s["reserve"] = gm ? num(gm->ReserveBlock()) : J(nullptr);
    GamePanel* panel = board();
    s["can_click"] = panel ? panel->canClick : false;
    s["merge_count"] = GamePanel::mergeCount;
    GameScenes* screen = GameScenes::Instance();
    s["prop"] = screen ? int(screen->prop) : 0;
    s["views"] = UIManager::Instance().viewNames();
    auto toast = Tips::lastText();
    s["toast"] = toast ? J(*toast) : J(nullptr);
    PreferencesStore& p = mHost->prefs();
    s["map_data"] = p.hasKey("MapData") ? J(p.getString("MapData")) : J(nullptr);
    s["sounds"] = SoundMgr::takePlayedSounds();
    s["ticks"] = mDevice->ticks - mTicksReported;
    s["ads_ready"] = mAds->readyPlacements();
    std::string showing = mAds->showing();
    s["ad_showing"] = showing.empty() ? J(nullptr) : J(showing);
    // The user is read only once there is one; until then the field is null.
    s["server"] = HttpDataManager::hasUser() ? J(HttpDataManager::getUser().user_id) : J(nullptr);
    std::optional<int64_t> rank = LeaderboardClient::Instance().lastRank();
    s["rank"] = rank ? J(*rank) : J(nullptr);
    mTicksReported = mDevice->ticks;
    s["events"] = takeEvents();
    return s;
}

void ScriptDriver::netWait(double seconds) {
    // Real time passes, game time does not: the answers arrive while the game stands still,
    // then one frame hands them to their callbacks, so a script replays frame for frame.
    HttpTransport& http = Http::get();
    // Waits are capped at two minutes, so "net-wait 500" gives up after 120 s. The steady clock
    // keeps a change of the system time from shortening or stretching the wait.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(seconds, 120.0));
    while (http.inFlight() > 0) {
        // Time matters only while something is in flight: with nothing pending the loop is skipped
        // and just the closing frame runs.
        if (std::chrono::steady_clock::now() > deadline) throw ScriptError("requests still in flight");
        http.poll();
        // Asked again after the poll, so the last answer ends the wait without another sleep.
        if (http.inFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    advance(1);
}

} // namespace km
