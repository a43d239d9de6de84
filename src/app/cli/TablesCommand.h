#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace km::cli {

// `tables`: one JSON object with the draw shares of every probability row.
// `tables --sample N --seed S --max M`: N draws from the row whose Num is M.
int runTables(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace km::cli
