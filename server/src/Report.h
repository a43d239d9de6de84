#pragma once
// The operator's report: figures read from the collected events and the ledger, and one
// self-contained HTML page (tables and SVG charts, nothing fetched) that shows them.
#include "Games.h"
#include "Storage.h"

#include "platform/money.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace km::server {

struct ReportFigures {
    // Players are devices; days are UTC dates "YYYY-MM-DD" of the events' own times.
    std::map<std::string, int64_t> playersPerDay;
    // The first-session steps in order, with how many players reached each.
    std::vector<std::pair<std::string, int64_t>> funnel;
    // Players by how many red envelopes they were shown: count -> players.
    std::map<int64_t, int64_t> envelopesPerPlayer;
    int64_t players = 0;
    struct Placement {
        int64_t requests = 0, fills = 0, shows = 0;
        // From the impressions' revenue reports: the unit's name and format as the SDK gave
        // them (empty when none came), how many, and what they earned.
        std::string name, format;
        int64_t impressions = 0;
        double revenue = 0;
        // From the house-ad network's own records: the fills it gave the placement, the views
        // of them that started, and the format it filled. The one count of a placement the game
        // sends no events for: the banner, whose impressions send no analytics.
        int64_t networkFills = 0, networkViews = 0;
        std::string networkFormat;
        bool sendsEvents() const { return requests + fills + shows + impressions > 0; }
    };
    std::map<std::string, Placement> adsPerPlacement;
    std::map<std::string, double> revenuePerDay;
    std::set<std::string> currencies; // of the revenue reports, as sent ("USD")

    // Accounts with a refused sync: account -> how many, and the last one's time.
    struct Flagged {
        int64_t refusals = 0;
        int64_t lastMs = 0;
    };
    std::map<int64_t, Flagged> flagged;
    int64_t refusedSyncs = 0;
    // Credits by UTC hour "YYYY-MM-DD HH:00": envelope steps and the amount they paid.
    struct Credits {
        int64_t steps = 0;
        Money amount;
    };
    std::map<std::string, Credits> creditsPerHour;

    // Submitted games: ranked, still waiting, and refused (by reason, most first).
    Games::Counts games;
};

ReportFigures reportFigures(Storage& storage);
// Adds the submitted games' figures.
void addGameFigures(Games& games, ReportFigures& figures);
std::string reportHtml(const ReportFigures& figures);

} // namespace km::server
