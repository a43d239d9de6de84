#pragma once
// What makes the game's two tables unplayable: a table that did not load or has no rows, a
// column the row type needs that the header lacks, a block row whose number is not a block
// number, a probability row with no positive weight, a number that can be drawn but has no
// block row, no probability row for the first game's 16. One line each, naming the file,
// the line and, where there is one, the column. Start-up stops on any of them rather than
// open a board that cannot merge.
#include <string>
#include <vector>

namespace km {

class TemplateMgr;

namespace TableCheck {
std::vector<std::string> problems(TemplateMgr& tables);

// What the game plays on with but the designer should hear of, logged where found: a colour
// that does not parse (an error; the block shows the colour it had), a weight below 0 (a
// warning; it counts as never drawn).
void logDoubts(TemplateMgr& tables);
} // namespace TableCheck

} // namespace km
