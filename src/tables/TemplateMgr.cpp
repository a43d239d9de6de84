/*
 * Does the part of table loading that does not depend on the row type: it derives the resource
 * name, cuts the text into lines and cells, and matches header cells to property names. The
 * templates in the header call these steps in that order and then fill the rows. readLines leaves
 * its result in two member vectors that run in parallel, so one load must be finished with them
 * before the next begins.
 */
#include "tables/TemplateMgr.h"

#include "platform/log.h"
#include "platform/resources.h"

namespace km {
namespace {

// Changes ASCII letters only; other bytes pass through and must match exactly.
std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

bool isSeparator(char c) {
    for (char s : TemplateMgr::SEPARATORS) {
        if (c == s) return true;
    }
    return false;
}

// Gives at least one cell, even for an empty line, which lets readLines call front() unchecked.
// Empty cells are kept so that later columns do not shift: "a\t\tb" gives three.
std::vector<std::string> cellsOf(std::string_view line) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        cells.emplace_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return cells;
        start = tab + 1;
    }
}

} // namespace

TemplateMgr& TemplateMgr::Instance() {
    static TemplateMgr* instance = new TemplateMgr(); // never released: rows live for the whole run
    return *instance;
}

std::string TemplateMgr::fileNameFor(std::string_view typeName) {
    std::string name = lowerCase(typeName);
    size_t cut = name.find_last_of(".:");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    // One left-to-right pass, like a plain text replace.
    constexpr std::string_view WORD = "template";
    // Text joined by a removal is not scanned again: "temtemplateplate" becomes "template".
    std::string out;
    for (size_t i = 0; i < name.size();) {
        if (name.compare(i, WORD.size(), WORD) == 0) {
            i += WORD.size();
        } else {
            out += name[i++];
        }
    }
    return out;
}

bool TemplateMgr::readLines(const std::string& path) {
    // Cleared before the load, so a missing table cannot leave the previous one's lines behind.
    mlsData.clear();
    mLineNumbers.clear();
    std::optional<std::string> text = Resources::loadText(path);
    if (!text) {
        Log::error("查无此表：  " + path);
        return false;
    }
    std::string_view rest = *text;
    size_t start = 0;
    size_t fileLine = 1; // a comma ends a table line but not a line of the file
    // Runs one step past the end to flush a last line that has no newline.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !isSeparator(rest[i])) continue;
        std::vector<std::string> cells = cellsOf(rest.substr(start, i - start));
        // Lines with an empty first cell are dropped, so the header is the first line kept, not
        // necessarily the file's first.
        if (!cells.front().empty()) {
            mlsData.push_back(std::move(cells));
            mLineNumbers.push_back(fileLine);
        }
        if (i < rest.size() && rest[i] == '\n') ++fileLine;
        start = i + 1;
    }
    return true;
}

// The result runs parallel to names; at -1 the caller skips the property, which keeps its default.
std::vector<int> TemplateMgr::columnsOf(const std::vector<std::string>& header,
                                        const std::vector<std::string_view>& names) {
    std::vector<std::string> lowerHeader;
    lowerHeader.reserve(header.size());
    for (const auto& cell : header)
        lowerHeader.push_back(lowerCase(cell));
    std::vector<int> columns;
    columns.reserve(names.size());
    for (std::string_view name : names) {
        std::string wanted = lowerCase(name);
        int found = -1;
        for (size_t j = 0; j < lowerHeader.size(); ++j) {
            if (lowerHeader[j] == wanted) {
                found = int(j);
                break;
            }
        }
        columns.push_back(found);
    }
    return columns;
}

// Reached when the resource loads but no line in it is kept.
void TemplateMgr::logNoHeader(const std::string& path) {
    Log::error(path + " has no header line");
}

void TemplateMgr::logDuplicateId(const std::string& path, std::size_t line, int column, std::uint32_t id,
                                 std::size_t firstLine) {
    std::string where = path + " line " + std::to_string(line);
    // The column is zero-based, and -1 when the header has no Id cell; rows then share the default
    // Id, so the second one collides.
    if (column >= 0) where += " column " + std::to_string(column + 1);
    Log::error(where + ": An item with the same key has already been added. Key: " + std::to_string(id) +
               " (first on line " + std::to_string(firstLine) + "); the table has no rows");
}

// One throwing row discards the whole table, including rows already read.
void TemplateMgr::logBuildFailure(const std::string& path, std::size_t line, const char* message) {
    Log::error(path + " line " + std::to_string(line) + ": " + message + "; the table has no rows");
}

} // namespace km
