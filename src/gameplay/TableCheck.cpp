/*
 * Collects faults in the block and probability tables as text that names the place of each.
 * problems() puts each table through loaded(), then requireColumns(), then a walk of its rows,
 * adding lines to one vector in table order; the walk over the weights looks back at the block
 * rows to see that what can be drawn exists. logDoubts() walks the same tables but writes to the
 * log and returns nothing. Both get their positions from at() and columnOf(), so they read alike.
 */
#include "gameplay/TableCheck.h"

#include "gameplay/BlockTemplate.h"
#include "gameplay/ProbabilityTemplate.h"
#include "platform/log.h"
#include "tables/TemplateMgr.h"

#include <algorithm>

namespace km {
namespace {

// Built from the class name alone, because loaded() has to name the file even when there is no map
// to ask for its path.
std::string pathOf(std::string_view className) {
    return std::string(TemplateMgr::TABLE_PATH) + TemplateMgr::fileNameFor(className);
}

// Changes ASCII letters only; other bytes, such as those of UTF-8 text, pass through as they are,
// whatever the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// 1-based column of the header cell naming `name` (any letter case), or 0.
size_t columnOf(const std::vector<std::string>& header, std::string_view name) {
    std::string wanted = lower(name);
    for (size_t j = 0; j < header.size(); ++j)
        if (lower(header[j]) == wanted) return j + 1;
    return 0;
}

std::string at(const std::string& path, size_t line, size_t column = 0, std::string_view name = {}) {
    std::string where = path + " line " + std::to_string(line);
    if (column > 0) where += " column " + std::to_string(column) + " (" + std::string(name) + ")";
    return where;
}

// n & (n - 1) clears the lowest set bit, so it is zero only for a single bit: 8 & 7 is 0, but 12 &
// 11 is 8. The value 1 would pass that test too, so the lower bound keeps it out along with zero
// and negatives.
bool isBlockNumber(int n) {
    return n >= 2 && (n & (n - 1)) == 0;
}

// The map, or a line saying why there is none (the loader has logged the cause).
template <class T>
const TemplateMap<T>* loaded(TemplateMgr& tables, std::vector<std::string>& out, const char* what) {
    const TemplateMap<T>* map = tables.GetTemplates<T>();
    std::string path = pathOf(T::CLASS_NAME);
    // A missing map and an empty one get different lines but both end in null, so a map handed
    // back has at least one row.
    if (!map)
        out.push_back(path + " could not be read as a table (the lines before say why); the game has no " +
                      what);
    else if (map->empty())
        out.push_back(path + " has no rows below its two header lines; the game has no " + what);
    else
        return map;
    return nullptr;
}

template <class T> void requireColumns(const TemplateMap<T>& map, std::vector<std::string>& out) {
    for (const auto& p : T::properties())
        if (columnOf(map.header(), p.name()) == 0)
            out.push_back(at(map.path(), 1) + ": no column named " + std::string(p.name()) +
                          " (a renamed column leaves every row at its default)");
}

} // namespace

std::vector<std::string> TableCheck::problems(TemplateMgr& tables) {
    std::vector<std::string> out;
    const auto* blocks = loaded<BlockTemplate>(tables, out, "block rows");
    if (blocks) {
        requireColumns(*blocks, out);
        size_t content = columnOf(blocks->header(), "Content");
        for (const auto& row : *blocks) {
            const size_t line = blocks->lineOf(row->Id());
            // Asked before the number itself: a cell that did not parse would otherwise be
            // reported by whatever value the row holds. The else keeps it to one line per row.
            if (blocks->cellFailed(line, content))
                out.push_back(at(blocks->path(), line, content, "Content") +
                              ": not a whole number, so the row has no block number");
            else if (!isBlockNumber(row->Content))
                out.push_back(at(blocks->path(), line, content, "Content") + ": " +
                              std::to_string(row->Content) + " is not a block number (2, 4, 8, ...)");
        }
    }
    const auto* weights = loaded<ProbabilityTemplate>(tables, out, "drawable number");
    // Everything below needs the weights, so the block findings go back as they are. Missing
    // blocks do not stop the run in the same way; the weight rows are still walked.
    if (!weights) return out;
    requireColumns(*weights, out);
    bool hasFirst = false;
    for (const auto& row : *weights) {
        hasFirst = hasFirst || row->Num == 16;
        size_t line = weights->lineOf(row->Id());
        bool anyPositive = false;
        for (int n : ProbabilityTemplate::DRAWABLE_NUMBERS) {
            // Zero and negative weights both count as not drawable, so a row holding nothing else
            // leaves anyPositive false and is reported after the loop.
            if (row->GetNumProbability(n) <= 0) continue;
            anyPositive = true;
            // Without a block table hasLook is false for every number, which is why the next test
            // asks for blocks again; otherwise each drawable number would repeat a fault already
            // listed. A number without a block row is listed once for each weight row that can
            // draw it.
            bool hasLook = blocks && std::any_of(blocks->begin(), blocks->end(),
                                                 [n](const auto& b) { return b->Content == n; });
            if (blocks && !hasLook) {
                std::string column = "Pro" + std::to_string(n);
                out.push_back(at(weights->path(), line, columnOf(weights->header(), column), column) + ": " +
                              std::to_string(n) + " can be drawn but " + blocks->path() +
                              " has no row for it");
            }
        }
        if (!anyPositive)
            out.push_back(at(weights->path(), line) + ": the row for Num " + std::to_string(row->Num) +
                          " has no positive weight, so it can draw nothing");
    }
    if (!hasFirst)
        out.push_back(weights->path() + " has no row whose Num is 16, the row every new game draws from");
    return out;
}

// Asks for the tables directly rather than through loaded(), so a missing one is passed over
// silently here; problems() is what reports it.
void TableCheck::logDoubts(TemplateMgr& tables) {
    if (const auto* blocks = tables.GetTemplates<BlockTemplate>()) {
        for (const auto& row : *blocks)
            for (auto [name, text] : {std::pair<const char*, const std::string*>{"BgColor", &row->BgColor},
                                      {"TextColor", &row->TextColor}}) {
                // Only the result of the parse matters here; the colour it fills in is dropped.
                Color ignored;
                if (parseBlockColor(*text, ignored)) continue;
                Log::error(
                    at(blocks->path(), blocks->lineOf(row->Id()), columnOf(blocks->header(), name), name) +
                    ": \"" + *text + "\" is not a colour (RRGGBB or RRGGBBAA); the block of " +
                    std::to_string(row->Content) + " keeps the colour it had");
            }
    }
    if (const auto* weights = tables.GetTemplates<ProbabilityTemplate>()) {
        for (const auto& row : *weights)
            for (int n : ProbabilityTemplate::DRAWABLE_NUMBERS) {
                const int weight = row->GetNumProbability(n);
                // Zero is an ordinary way to keep a number out of the draw and passes without a
                // word; a weight of -5 is logged.
                if (weight >= 0) continue;
                const std::string column = "Pro" + std::to_string(n);
                Log::warning(at(weights->path(), weights->lineOf(row->Id()),
                                columnOf(weights->header(), column), column) +
                             ": weight " + std::to_string(weight) + " is below 0; " + std::to_string(n) +
                             " is never drawn from this row");
            }
    }
}

} // namespace km
