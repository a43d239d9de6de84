#pragma once
// `korrimo-cli simulate`: whole games played by bots through the real game, in parallel game
// processes, summed up as report.json and report.html. Exit 0; 1 when a game crashed, got
// stuck or broke an invariant (its replay script is written beside the report); 2 on a usage
// or file error.
#include <ostream>
#include <string>
#include <vector>

namespace km::cli {

int runSimulate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace km::cli
