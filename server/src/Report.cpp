/*
 * Turns the stored events, ad views, refusals and ledger rows into figures, and the figures into
 * one self-contained HTML page. reportFigures makes one pass over each kind of record and gathers
 * sets and sums in a ReportFigures; reportHtml reads only that struct and never touches the
 * storage. The leaderboard counts come from elsewhere, so addGameFigures has to run between the
 * two for them to appear on the page.
 */
#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace km::server {

namespace {

// Events that go to both backends are in the log twice; the analytics copy counts.
constexpr const char* kCounted = "analytics";

// Pairs of the label shown and the event that proves the step. The order here is the order on the
// page, and the first pair is the base for the shares of those who started.
const char* const kFunnel[][2] = {
    {"start", "start_new"},
    {"first merge", "merge_up"},
    {"first envelope", "red_cash_dialog_show"},
    {"first lost game", "revival_show"},
    {"revival", "revival_click_yes"},
};

// The UTC day of a time in milliseconds: 86400000 becomes "1970-01-02". Zero padding makes the
// text sort in time order, which suits it as a map key.
std::string dayOf(int64_t timeMs) {
    std::time_t t = std::time_t(timeMs / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// The UTC hour a time falls in, with the minutes dropped: 5400000 is half past one and gives
// "1970-01-01 01:00", so everything within that hour shares one key.
std::string hourOf(int64_t timeMs) {
    std::time_t t = std::time_t(timeMs / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour);
    return buf;
}

std::string utcTime(int64_t timeMs) {
    std::time_t t = std::time_t(timeMs / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// On a match `rest` gets what follows the prefix; otherwise it is left as it was. A string shorter
// than the prefix doesn't match.
bool startsWith(const std::string& s, const char* prefix, std::string& rest) {
    size_t n = std::char_traits<char>::length(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    rest = s.substr(n);
    return true;
}

// Adds one event to its placement. Rewarded video events carry no id and share one row;
// interstitial events have the placement's id as the tail of their name. Other names change
// nothing.
void countAd(const std::string& name, std::map<std::string, ReportFigures::Placement>& ads) {
    static const char* const kVideo = "rewarded video";
    if (name == "ad_rv_request") ++ads[kVideo].requests;
    if (name == "ad_rv_fill") ++ads[kVideo].fills;
    if (name == "ad_rv_show") ++ads[kVideo].shows;
    std::string id;
    // Must come before the checks below: "ad_inter_fill_failed_x" also starts with
    // "ad_inter_fill_" and would count as a fill of a placement called "failed_x".
    if (startsWith(name, "ad_inter_fill_failed_", id) || startsWith(name, "ad_inter_show_failed_", id))
        return;
    if (startsWith(name, "ad_inter_request_", id)) ++ads[id].requests;
    if (startsWith(name, "ad_inter_fill_", id)) ++ads[id].fills;
    if (startsWith(name, "ad_inter_show_", id)) ++ads[id].shows;
}

// Goes character by character, so the ampersand of a replacement is not escaped again. Apply it
// once per text: a second pass would show "&amp;" on the page.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Four decimals, because the revenue of single impressions can be far below a cent: 0.0042 would
// read 0.00 with two.
std::string money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// "1 envelope", "2 envelopes".
std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A share as "40.0 %"; "–" of nothing.
std::string percent(int64_t part, int64_t whole) {
    // Also keeps the division below from dividing by zero when there are no players or requests.
    if (whole <= 0) return "–";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * double(part) / double(whole));
    return buf;
}

// A horizontal bar chart: one bar per row, scaled to the largest value.
// `suffix`: text after each row's number, in row order (a share, say); may be shorter.
std::string bars(const std::vector<std::pair<std::string, double>>& rows, const std::string& unit,
                 std::vector<std::string> suffix = {}) {
    // Starting at 0 means that no rows, or rows of zeros, leave top at 0, and the width below is
    // then 0 instead of a division by zero.
    double top = 0;
    for (const auto& r : rows)
        top = std::max(top, r.second);
    const int rowH = 22, labelW = 160, barW = 360;
    // As wide as its section: the viewBox scales with the page.
    const int height = rowH * int(rows.size()) + 4;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(labelW + barW + 140) + " " + std::to_string(height) +
                      "\" width=\"100%\" role=\"img\">";
    int y = 2;
    for (const auto& [label, value] : rows) {
        // Rounded to the nearest unit: with a top of 20, a value of 5 gives 360 * 5 / 20 = 90, a
        // quarter of the full bar. The 140 units added to the viewBox are room for the number to
        // the right of the longest bar.
        int w = top > 0 ? int(barW * value / top + 0.5) : 0;
        char num[64];
        // Whole values print without decimals, others with four: 12 gives "12" and 0.5 gives
        // "0.5000".
        std::snprintf(num, sizeof num, value == double(int64_t(value)) ? "%.0f" : "%.4f", value);
        // `suffix` is a by-value copy used up from the front, one entry per row. An empty entry is
        // removed too, or the later ones would slip up a row.
        if (!suffix.empty() && !suffix.front().empty()) {
            std::string more = suffix.front();
            suffix.erase(suffix.begin());
            // Appends within what is left of num; a longer suffix is cut off, not written past the
            // end.
            std::snprintf(num + std::strlen(num), sizeof num - std::strlen(num), "%s", more.c_str());
        } else if (!suffix.empty()) {
            suffix.erase(suffix.begin());
        }
        svg += "<text x=\"0\" y=\"" + std::to_string(y + 15) + "\" font-size=\"13\">" + escape(label) +
               "</text>";
        svg += "<rect x=\"" + std::to_string(labelW) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" +
               std::to_string(w) + "\" height=\"" + std::to_string(rowH - 6) + "\" fill=\"#4a7fd4\"/>";
        svg += "<text x=\"" + std::to_string(labelW + w + 6) + "\" y=\"" + std::to_string(y + 15) +
               "\" font-size=\"13\">" + num + unit + "</text>";
        y += rowH;
    }
    return svg + "</svg>";
}

} // namespace

// Fills everything but `games`. Sets of device ids make the player counts distinct: a player with
// fifty events on a day counts once for that day.
ReportFigures reportFigures(Storage& storage) {
    ReportFigures f;
    std::map<std::string, std::set<std::string>> dayPlayers;
    std::map<std::string, std::set<std::string>> reached; // event name -> players
    std::map<std::string, int64_t> envelopes;             // player -> envelopes shown
    std::set<std::string> players;
    storage.forEachEvent([&](const EventRecord& e) {
        if (e.backend != kCounted) return;
        const std::string& player = e.deviceId;
        players.insert(player);
        // An event without a usable time still counts for the player total, the funnel and the
        // envelopes, but belongs to no day.
        if (e.timeMs > 0) dayPlayers[dayOf(e.timeMs)].insert(player);
        reached[e.name].insert(player);
        if (e.name == "red_cash_dialog_show") ++envelopes[player];
        countAd(e.name, f.adsPerPlacement);
        if (e.name == "Adnexo_ilrd" && e.timeMs > 0) {
            // With exceptions off, a malformed line yields a value that is not an object. The
            // event is then left out of the revenue and the report goes on.
            nlohmann::json doc = nlohmann::json::parse(e.line, nullptr, false);
            if (!doc.is_object()) return;
            auto props = doc.find("properties");
            if (props == doc.end() || !props->is_object()) return;
            // A missing or non-text property reads as empty, and the callers below skip empty
            // values, so it can't wipe a name or format found earlier.
            auto text = [&](const char* key) {
                auto v = props->find(key);
                return v != props->end() && v->is_string() ? v->get<std::string>() : std::string();
            };
            auto rev = props->find("publisher_revenue");
            const double earned = rev != props->end() && rev->is_number() ? rev->get<double>() : 0;
            // The day gets an entry only when a number was reported, even if it is 0; a missing
            // revenue doesn't create a day.
            if (rev != props->end() && rev->is_number()) f.revenuePerDay[dayOf(e.timeMs)] += earned;
            if (std::string currency = text("currency"); !currency.empty()) f.currencies.insert(currency);
            // Without a unit id the revenue still counts for its day but for no placement, so the
            // placements may add up to less than the days. An impression without revenue is
            // counted with 0.
            if (std::string unit = text("adunit_id"); !unit.empty()) {
                ReportFigures::Placement& p = f.adsPerPlacement[unit];
                if (std::string name = text("adunit_name"); !name.empty()) p.name = name;
                if (std::string format = text("adunit_format"); !format.empty()) p.format = format;
                ++p.impressions;
                p.revenue += earned;
            }
        }
    });
    for (const auto& [day, set] : dayPlayers)
        f.playersPerDay[day] = int64_t(set.size());
    for (const auto& step : kFunnel) {
        auto it = reached.find(step[1]);
        // A step nobody reached stays in the funnel with 0. Each step counts the players who ever
        // had its event, whether or not they had the earlier ones, so a later step can exceed the
        // one before.
        f.funnel.emplace_back(step[0], it == reached.end() ? 0 : int64_t(it->second.size()));
    }
    f.players = int64_t(players.size());
    // Turns envelopes per player into players per envelope count. It walks all players, since
    // those who saw none are missing from `envelopes`: counts of 0, 2 and 2 give one player at 0
    // and two at 2.
    for (const std::string& p : players) {
        auto it = envelopes.find(p);
        ++f.envelopesPerPlayer[it == envelopes.end() ? 0 : it->second];
    }
    // The network's own counts go into separate fields of the same placement, so they are never
    // added to those from events. A view counts as a fill when it is recorded and as a view only
    // once it has a start time.
    storage.forEachView([&](const AdView& v) {
        ReportFigures::Placement& p = f.adsPerPlacement[v.placement];
        ++p.networkFills;
        if (v.startMs > 0) ++p.networkViews;
        if (p.networkFormat.empty()) p.networkFormat = v.format;
    });
    storage.forEachRefusal([&](const Refusal& r) {
        ++f.refusedSyncs;
        ReportFigures::Flagged& d = f.flagged[r.userId];
        ++d.refusals;
        // Taking the maximum makes the result independent of the order in which the refusals are
        // visited.
        d.lastMs = std::max(d.lastMs, r.timeMs);
    });
    storage.forEachLedgerRow([&](const LedgerRow& r) {
        // Rows of other kinds are left out, so these figures show what was credited and not the
        // net change of the balances.
        if (r.kind != "credit") return;
        ReportFigures::Credits& c = f.creditsPerHour[hourOf(r.timeMs)];
        c.steps += r.steps;
        std::optional<Money> before = Money::parse(r.before), after = Money::parse(r.after);
        // The amount is the rise of the balance: from 1.20 to 1.50 adds 0.30. If either balance
        // doesn't parse, the row's steps still count but its amount doesn't.
        if (before && after) c.amount += *after - *before;
    });
    return f;
}

// Builds the page from top to bottom in `h`. The helpers below append to it directly, so the order
// of the calls is the order on the page.
std::string reportHtml(const ReportFigures& f) {
    std::string currency;
    for (const std::string& c : f.currencies)
        currency += (currency.empty() ? "" : ", ") + c;
    const std::string inCurrency = currency.empty() ? "" : " (" + currency + ")";
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                    "<title>Korrimo Merge report</title><style>"
                    "body{font-family:sans-serif;margin:1.5em 2em;color:#222;background:#f4f4f2}"
                    "h1{margin:0 0 .3em}.summary{margin:0 0 1.2em;color:#444}"
                    "main{display:grid;grid-template-columns:repeat(auto-fit,minmax(34em,1fr));gap:1.2em}"
                    "section{background:#fff;border:1px solid #ddd;border-radius:6px;padding:.4em 1.2em 1em}"
                    "section.wide{grid-column:1/-1}h2{font-size:1.15em;margin:.6em 0}"
                    "table{border-collapse:collapse;margin:.5em 0;width:100%}"
                    "td,th{border:1px solid #ccc;padding:3px 8px;text-align:right}th{background:#eee}"
                    "td:first-child,th:first-child{text-align:left}.note{color:#666;font-size:.9em}"
                    "</style></head><body>\n"
                    "<h1>Korrimo Merge report</h1>\n<p class=\"summary\">Players: <span id=\"players\">" +
                    std::to_string(f.players) + "</span>" +
                    (currency.empty() ? std::string() : " · ad revenue in " + escape(currency)) +
                    "</p>\n<main>\n";

    // Escapes headings and cells itself, so callers pass plain text; markup in a cell would show
    // up as text. The id goes in as it is and has to be a fixed name.
    auto table = [&](const std::string& id, const std::vector<std::string>& head,
                     const std::vector<std::vector<std::string>>& rows) {
        h += "<table id=\"" + id + "\"><tr>";
        for (const auto& c : head)
            h += "<th>" + escape(c) + "</th>";
        h += "</tr>\n";
        for (const auto& row : rows) {
            h += "<tr>";
            for (const auto& c : row)
                h += "<td>" + escape(c) + "</td>";
            h += "</tr>\n";
        }
        h += "</table>\n";
    };
    // Only opens the section and writes its title; each block below has to append the closing tag
    // itself.
    auto section = [&](const std::string& title, bool wide = false) {
        h +=
            std::string(wide ? "<section class=\"wide\">" : "<section>") + "<h2>" + escape(title) + "</h2>\n";
    };

    // Shared by the sections, which clear them before filling them again; a forgotten clear would
    // carry the last section's rows into the next. `shares` serves the funnel alone.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::pair<std::string, double>> chart;
    std::vector<std::string> shares;

    section("Daily players");
    for (const auto& [day, n] : f.playersPerDay) {
        rows.push_back({day, std::to_string(n)});
        chart.emplace_back(day, double(n));
    }
    h += bars(chart, "");
    table("daily-players", {"day", "players"}, rows);
    h += "</section>\n";

    rows.clear();
    chart.clear();
    section("First-session funnel");
    // Shares of the players who started, and of the step before.
    const int64_t started = f.funnel.empty() ? 0 : f.funnel.front().second;
    int64_t before = started;
    for (const auto& [step, n] : f.funnel) {
        rows.push_back({step, std::to_string(n), percent(n, started), percent(n, before)});
        chart.emplace_back(step, double(n));
        shares.push_back(" (" + percent(n, started) + ")");
        before = n;
    }
    h += bars(chart, "", shares);
    table("funnel", {"step", "players", "of those who started", "of the step before"}, rows);
    h += "</section>\n";

    rows.clear();
    chart.clear();
    section("Red envelopes shown per player");
    for (const auto& [count, n] : f.envelopesPerPlayer) {
        // Each player falls under exactly one envelope count, so the shares add up to the whole,
        // apart from rounding.
        rows.push_back({counted(count, "envelope", "envelopes"), counted(n, "player", "players"),
                        percent(n, f.players)});
        chart.emplace_back(counted(count, "envelope", "envelopes"), double(n));
    }
    h += bars(chart, "");
    table("envelopes", {"envelopes shown", "players", "share of players"}, rows);
    h += "</section>\n";

    rows.clear();
    chart.clear();
    section("Revenue per day" + inCurrency);
    for (const auto& [day, v] : f.revenuePerDay) {
        rows.push_back({day, money(v) + (currency.empty() ? "" : " " + currency)});
        chart.emplace_back(day, v);
    }
    h += bars(chart, currency.empty() ? "" : " " + currency);
    table("revenue", {"day", "revenue" + inCurrency}, rows);
    h += "</section>\n";

    rows.clear();
    section("Ads per placement", true);
    // Each placement gets at most one row. Event counts win: if a placement sends events, its
    // network counts are not shown, and one with neither events nor network fills is left out. A
    // network row uses the started views for both shows and impressions.
    for (const auto& [placement, p] : f.adsPerPlacement) {
        if (p.sendsEvents())
            rows.push_back({placement, p.name.empty() ? "–" : p.name, p.format.empty() ? "–" : p.format,
                            std::to_string(p.requests), std::to_string(p.fills), percent(p.fills, p.requests),
                            std::to_string(p.shows), std::to_string(p.impressions), money(p.revenue),
                            "game events"});
        else if (p.networkFills > 0)
            // The network keeps no record of a fill it could not give, so no requests and no rate.
            rows.push_back({placement, "–", p.networkFormat.empty() ? "–" : p.networkFormat, "–",
                            std::to_string(p.networkFills), "–", std::to_string(p.networkViews),
                            std::to_string(p.networkViews), "–", "house-ad network"});
    }
    table("ads",
          {"placement", "name", "format", "requests", "fills", "fill rate", "shows", "impressions",
           "revenue" + inCurrency, "counted from"},
          rows);
    h += "<p class=\"note\">Name and format as the ad SDK reported them with each impression's "
         "revenue. The banner sends no events and reports no revenue: its row counts the house-ad "
         "network's fills and the views of them that started.</p></section>\n";

    rows.clear();
    chart.clear();
    section("Credits per hour");
    for (const auto& [hour, c] : f.creditsPerHour) {
        rows.push_back({hour, std::to_string(c.steps), c.amount.toF2()});
        // The bars show envelope steps; the amount appears in the table only.
        chart.emplace_back(hour, double(c.steps));
    }
    h += bars(chart, " steps");
    table("credits", {"hour (UTC)", "envelope steps", "amount"}, rows);
    h += "</section>\n";

    rows.clear();
    section("Flagged devices");
    h += "<p>Refused syncs: <span id=\"refused\">" + std::to_string(f.refusedSyncs) + "</span></p>\n";
    // One row per account with a refused sync; no minimum number of refusals is applied.
    for (const auto& [account, d] : f.flagged)
        rows.push_back({std::to_string(account), std::to_string(d.refusals), utcTime(d.lastMs)});
    table("flagged", {"account", "refused syncs", "last (UTC)"}, rows);
    h += "</section>\n";

    rows.clear();
    section("Leaderboard games");
    // The total is summed from the reasons, so it agrees with the table below it. It is needed
    // first because the summary line stands above the table.
    int64_t refusedGames = 0;
    for (const auto& [reason, n] : f.games.refused) {
        refusedGames += n;
        rows.push_back({reason, std::to_string(n)});
    }
    h += "<p>Ranked: <span id=\"games-ranked\">" + std::to_string(f.games.ranked) +
         "</span>, refused: <span id=\"games-refused\">" + std::to_string(refusedGames) +
         "</span>, waiting: <span id=\"games-queued\">" + std::to_string(f.games.queued) + "</span></p>\n";
    table("refused-games", {"refused because", "games"}, rows);
    h += "</section>\n";

    return h + "</main></body></html>\n";
}

// Replaces the `games` part whole and leaves the rest alone. Call it before reportHtml, or the
// leaderboard section shows whatever a fresh ReportFigures holds.
void addGameFigures(Games& games, ReportFigures& figures) {
    figures.games = games.counts();
}

} // namespace km::server
