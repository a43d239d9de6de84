#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace km::cli {

// `play [--data DIR] [--seed N] [--assets DIR] [--settings FILE] [SCRIPT]`: the real game,
// headless, driven by a script (one command a line, '#' starts a comment). Exit status 2
// names the failing script line on stderr.
int runPlay(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace km::cli
