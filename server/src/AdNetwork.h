#pragma once
// The house-ad network the game's ads stand for: fills from the configured creatives, and
// the rule that makes a completed view evidence for an envelope. Timed by the server's
// clock only; holds nothing that changes.
#include "ServerSettings.h"
#include "Storage.h"

#include <optional>
#include <string>
#include <vector>

namespace km::server {

class AdNetwork {
public:
    // A completion may come this much before the creative's length is over: the client's
    // clock starts when it has the fill's answer, a little after the server's.
    static constexpr int64_t TOLERANCE_MS = 1000;
    // What a rewarded view pays for, told when it starts (before it can complete, so before any
    // credit can weigh it). Envelope credits never take a revival's views as evidence, and
    // revivals take no other, so one view cannot pay for both.
    static constexpr const char* ENVELOPE_USE = "envelope";
    static constexpr const char* REVIVAL_USE = "revival";

    explicit AdNetwork(std::vector<AdCreative> creatives) : mCreatives(std::move(creatives)) {}

    static bool knownFormat(const std::string& format);
    // One of the format's creatives, chosen by `pick` (any number); none when the format has none.
    std::optional<AdCreative> creativeFor(const std::string& format, uint64_t pick) const;
    // A rewarded-format view that was started and completes at least its length, less the
    // tolerance, after its fill was answered.
    static bool verified(const AdView& view, int64_t completeMs);

private:
    std::vector<AdCreative> mCreatives;
};

} // namespace km::server
