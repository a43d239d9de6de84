/*
 * Picks creatives for fills and judges completed views from the arguments and the configured list
 * alone.
 */
#include "AdNetwork.h"

namespace km::server {

bool AdNetwork::knownFormat(const std::string& f) {
    return f == "rewarded" || f == "interstitial" || f == "banner" || f == "native";
}

std::optional<AdCreative> AdNetwork::creativeFor(const std::string& format, uint64_t pick) const {
    std::vector<const AdCreative*> of;
    for (const AdCreative& c : mCreatives)
        if (c.format == format) of.push_back(&c);
    if (of.empty()) return std::nullopt;
    // Modulo zero is undefined, hence the empty check first; pick 7 of 3 creatives gives index 1.
    return *of[pick % of.size()];
}

bool AdNetwork::verified(const AdView& view, int64_t completeMs) {
    // Zero times mean not yet, so a repeated completion fails; a 15000 ms creative passes from
    // 14000 ms after its fill.
    return view.format == "rewarded" && view.startMs != 0 && view.completeMs == 0 &&
           completeMs - view.fillMs >= view.lengthMs - TOLERANCE_MS;
}

} // namespace km::server
