#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

namespace km::server {

namespace {

// Events that go to both backends are in the log twice; the analytics copy counts.
constexpr const char* kCounted = "analytics";

const char* const kFunnel[][2] = {
    {"start", "start_new"},
    {"first merge", "merge_up"},
    {"first envelope", "red_cash_dialog_show"},
    {"first lost game", "revival_show"},
    {"revival", "revival_click_yes"},
};

std::string dayOf(int64_t timeMs) {
    std::time_t t = std::time_t(timeMs / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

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

bool startsWith(const std::string& s, const char* prefix, std::string& rest) {
    size_t n = std::char_traits<char>::length(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    rest = s.substr(n);
    return true;
}

void countAd(const std::string& name, std::map<std::string, ReportFigures::Placement>& ads) {
    static const char* const kVideo = "rewarded video";
    if (name == "ad_rv_request") ++ads[kVideo].requests;
    if (name == "ad_rv_fill") ++ads[kVideo].fills;
    if (name == "ad_rv_show") ++ads[kVideo].shows;
    std::string id;
    if (startsWith(name, "ad_inter_fill_failed_", id) || startsWith(name, "ad_inter_show_failed_", id))
        return;
    if (startsWith(name, "ad_inter_request_", id)) ++ads[id].requests;
    if (startsWith(name, "ad_inter_fill_", id)) ++ads[id].fills;
    if (startsWith(name, "ad_inter_show_", id)) ++ads[id].shows;
}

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

std::string money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// A horizontal bar chart: one bar per row, scaled to the largest value.
std::string bars(const std::vector<std::pair<std::string, double>>& rows, const std::string& unit) {
    double top = 0;
    for (const auto& r : rows)
        top = std::max(top, r.second);
    const int rowH = 22, labelW = 160, barW = 360;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(labelW + barW + 120) + "\" height=\"" +
                      std::to_string(rowH * int(rows.size()) + 4) + "\" role=\"img\">";
    int y = 2;
    for (const auto& [label, value] : rows) {
        int w = top > 0 ? int(barW * value / top + 0.5) : 0;
        char num[64];
        std::snprintf(num, sizeof num, value == double(int64_t(value)) ? "%.0f" : "%.4f", value);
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
        if (e.timeMs > 0) dayPlayers[dayOf(e.timeMs)].insert(player);
        reached[e.name].insert(player);
        if (e.name == "red_cash_dialog_show") ++envelopes[player];
        countAd(e.name, f.adsPerPlacement);
        if (e.name == "Adnexo_ilrd" && e.timeMs > 0) {
            nlohmann::json doc = nlohmann::json::parse(e.line, nullptr, false);
            if (!doc.is_object()) return;
            auto props = doc.find("properties");
            if (props == doc.end() || !props->is_object()) return;
            auto rev = props->find("publisher_revenue");
            if (rev != props->end() && rev->is_number())
                f.revenuePerDay[dayOf(e.timeMs)] += rev->get<double>();
        }
    });
    for (const auto& [day, set] : dayPlayers)
        f.playersPerDay[day] = int64_t(set.size());
    for (const auto& step : kFunnel) {
        auto it = reached.find(step[1]);
        f.funnel.emplace_back(step[0], it == reached.end() ? 0 : int64_t(it->second.size()));
    }
    f.players = int64_t(players.size());
    for (const std::string& p : players) {
        auto it = envelopes.find(p);
        ++f.envelopesPerPlayer[it == envelopes.end() ? 0 : it->second];
    }
    storage.forEachRefusal([&](const Refusal& r) {
        ++f.refusedSyncs;
        ReportFigures::Flagged& d = f.flagged[r.userId];
        ++d.refusals;
        d.lastMs = std::max(d.lastMs, r.timeMs);
    });
    storage.forEachLedgerRow([&](const LedgerRow& r) {
        if (r.kind != "credit") return;
        ReportFigures::Credits& c = f.creditsPerHour[hourOf(r.timeMs)];
        c.steps += r.steps;
        std::optional<Money> before = Money::parse(r.before), after = Money::parse(r.after);
        if (before && after) c.amount += *after - *before;
    });
    return f;
}

std::string reportHtml(const ReportFigures& f) {
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Korrimo Merge report</title><style>"
        "body{font-family:sans-serif;margin:2em;color:#222}table{border-collapse:collapse;margin:.5em 0}"
        "td,th{border:1px solid #bbb;padding:2px 8px;text-align:right}th{background:#eee}"
        "td:first-child,th:first-child{text-align:left}</style></head><body>\n"
        "<h1>Korrimo Merge report</h1>\n<p>Players: <span id=\"players\">" +
        std::to_string(f.players) + "</span></p>\n";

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

    std::vector<std::vector<std::string>> rows;
    std::vector<std::pair<std::string, double>> chart;

    h += "<h2>Daily players</h2>\n";
    for (const auto& [day, n] : f.playersPerDay) {
        rows.push_back({day, std::to_string(n)});
        chart.emplace_back(day, double(n));
    }
    h += bars(chart, "");
    table("daily-players", {"day", "players"}, rows);

    rows.clear();
    chart.clear();
    h += "<h2>First-session funnel</h2>\n";
    for (const auto& [step, n] : f.funnel) {
        rows.push_back({step, std::to_string(n)});
        chart.emplace_back(step, double(n));
    }
    h += bars(chart, "");
    table("funnel", {"step", "players"}, rows);

    rows.clear();
    chart.clear();
    h += "<h2>Red envelopes shown per player</h2>\n";
    for (const auto& [count, n] : f.envelopesPerPlayer) {
        rows.push_back({std::to_string(count), std::to_string(n)});
        chart.emplace_back(std::to_string(count) + " envelopes", double(n));
    }
    h += bars(chart, "");
    table("envelopes", {"envelopes", "players"}, rows);

    rows.clear();
    h += "<h2>Ads per placement</h2>\n";
    for (const auto& [placement, p] : f.adsPerPlacement)
        rows.push_back(
            {placement, std::to_string(p.requests), std::to_string(p.fills), std::to_string(p.shows)});
    table("ads", {"placement", "requests", "fills", "shows"}, rows);

    rows.clear();
    chart.clear();
    h += "<h2>Revenue per day</h2>\n";
    for (const auto& [day, v] : f.revenuePerDay) {
        rows.push_back({day, money(v)});
        chart.emplace_back(day, v);
    }
    h += bars(chart, "");
    table("revenue", {"day", "revenue"}, rows);

    rows.clear();
    chart.clear();
    h += "<h2>Credits per hour</h2>\n";
    for (const auto& [hour, c] : f.creditsPerHour) {
        rows.push_back({hour, std::to_string(c.steps), c.amount.toF2()});
        chart.emplace_back(hour, double(c.steps));
    }
    h += bars(chart, " steps");
    table("credits", {"hour (UTC)", "envelope steps", "amount"}, rows);

    rows.clear();
    h += "<h2>Flagged devices</h2>\n<p>Refused syncs: <span id=\"refused\">" +
         std::to_string(f.refusedSyncs) + "</span></p>\n";
    for (const auto& [account, d] : f.flagged)
        rows.push_back({std::to_string(account), std::to_string(d.refusals), utcTime(d.lastMs)});
    table("flagged", {"account", "refused syncs", "last (UTC)"}, rows);

    return h + "</body></html>\n";
}

} // namespace km::server
