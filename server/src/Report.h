#pragma once
// The operator's report: figures read from the collected events, and one self-contained
// HTML page (tables and SVG charts, nothing fetched) that shows them.
#include "Storage.h"

#include <cstdint>
#include <map>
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
    };
    std::map<std::string, Placement> adsPerPlacement;
    std::map<std::string, double> revenuePerDay;
};

ReportFigures reportFigures(Storage& storage);
std::string reportHtml(const ReportFigures& figures);

} // namespace km::server
