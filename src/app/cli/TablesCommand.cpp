/*
 * Prints the odds of the probability table as JSON in two ways. Without --sample it works out, for
 * each row, how many of the possible draws lead to each number; with --sample it seeds the random
 * generator and counts real draws from a single row. Running both on one row lets the computed
 * shares be checked against what the game's own draw gives.
 */
#include "app/cli/TablesCommand.h"

#include "gameplay/ProbabilityTemplate.h"
#include "platform/random.h"
#include "tables/TemplateMgr.h"

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

namespace km::cli {

namespace {

// The whole text must be a number, so "5x" and empty text are refused. A minus sign is allowed;
// runTables checks the ranges.
bool parseNumber(const std::string& text, long long& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// How many of the AllRegion outcomes select each number: the draw r in [0, AllRegion) picks
// the first number whose bound is >= r.
nlohmann::ordered_json shares(const ProbabilityTemplate& row) {
    row.Init();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Draws start at 0, so the last covered draw begins at -1 and a bound of 0 still covers one
    // draw.
    int previous = -1;
    // Paired by position with DRAWABLE_NUMBERS: both lists must keep the same order, and this one
    // must be at least as long.
    const std::int32_t* bounds[] = {&row.Region2,   &row.Region4,    &row.Region8,    &row.Region16,
                                    &row.Region32,  &row.Region64,   &row.Region128,  &row.Region256,
                                    &row.Region512, &row.Region1024, &row.Region2048, &row.Region4096};
    long long counted = 0;
    for (size_t i = 0; i < ProbabilityTemplate::DRAWABLE_NUMBERS.size(); ++i) {
        int bound = *bounds[i];
        // A negative bound means the number has no share in this row.
        if (bound < 0) continue;
        long long upper = std::min<long long>(bound, row.AllRegion - 1);
        // With AllRegion 100 and bounds 49 for 2 and 79 for 4, this gives 50 and then 30. The 20
        // draws left over are added to 2 below, making 70. A bound not above the previous one
        // gives nothing, since an earlier number takes those draws.
        long long n = upper - previous;
        if (n > 0) {
            out[std::to_string(ProbabilityTemplate::DRAWABLE_NUMBERS[i])] = n;
            counted += n;
            previous = int(upper);
        }
    }
    // Draws past every bound fall back to 2.
    if (row.AllRegion > 0 && counted < row.AllRegion) {
        long long rest = row.AllRegion - counted;
        out["2"] = (out.contains("2") ? out["2"].get<long long>() : 0LL) + rest;
    }
    return out;
}

} // namespace

int runTables(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    long long sample = -1, seed = 0, max = -1;
    for (size_t i = 0; i < args.size(); i += 2) { // option and value
        // An unknown option leaves the target null, and the null test comes first so that nothing
        // is written through it.
        long long* target = args[i] == "--sample" ? &sample
                            : args[i] == "--seed" ? &seed
                            : args[i] == "--max"  ? &max
                                                  : nullptr;
        if (!target || i + 1 >= args.size() || !parseNumber(args[i + 1], *target)) {
            err << "usage: korrimo-cli tables [--sample N --seed S --max M]\n";
            return 2;
        }
    }
    auto rows = TemplateMgr::Instance().GetTemplateList<ProbabilityTemplate>();
    // A sample count below 0, which is also the default, selects the listing; --seed and --max
    // then have no effect.
    if (sample < 0) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& row : rows)
            list.push_back(
                {{"Num", row->Num}, {"AllRegion", (row->Init(), row->AllRegion)}, {"shares", shares(*row)}});
        out << nlohmann::ordered_json{{"rows", list}}.dump() << "\n";
        return 0;
    }
    // The limits are those of the 32-bit types both values are cast to below. A missing --max is
    // still -1 and ends here too.
    if (max < 0 || max > 0x7fffffff || seed < 0 || seed > 0xffffffffLL) {
        err << "tables --sample needs --max M and a --seed between 0 and 4294967295\n";
        return 2;
    }
    auto row = TemplateMgr::Instance().GetTemplateByPropValue<ProbabilityTemplate>("Num", std::int32_t(max));
    if (!row) {
        err << "no probability row with Num " << max << "\n";
        return 2;
    }
    // Seeding right before the draws makes a run repeatable for the same table, row and seed.
    Random::seed(std::uint32_t(seed));
    std::map<int, long long> counts;
    for (long long i = 0; i < sample; ++i)
        counts[row->GetValueByProbability()] += 1;
    nlohmann::ordered_json c = nlohmann::ordered_json::object();
    for (auto& [num, n] : counts)
        c[std::to_string(num)] = n;
    out << nlohmann::ordered_json{{"max", max}, {"seed", seed}, {"counts", c}}.dump() << "\n";
    return 0;
}

} // namespace km::cli
