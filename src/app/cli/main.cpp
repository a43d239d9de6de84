/*
 * Picks the subcommand from the first argument and returns its exit code as the program's own. The
 * handlers get their streams passed in, while the usage text goes straight to standard error.
 */
#include "app/cli/PlayCommand.h"
#include "app/cli/SimulateCommand.h"
#include "app/cli/TablesCommand.h"

#include <iostream>
#include <string>
#include <vector>

namespace {
// Returns 2, the code the subcommands shown here use for a usage error, so main can return the
// call directly.
int usage() {
    std::cerr << "usage: korrimo-cli tables [--sample N --seed S --max M]\n"
                 "       korrimo-cli play [--data DIR] [--seed N] [--assets DIR] [--settings FILE]\n"
                 "                      [--server URL] [SCRIPT]\n"
                 "       korrimo-cli simulate --games N [--seed S] [--assets DIR] [--compare DIR]\n"
                 "                 [--bot random|greedy|lookahead|LIST|all] [--jobs J] [--out DIR] "
                 "[--dump-game K]\n";
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    // This must come first: argv + 2 below would point past the end of the array without a
    // command.
    if (argc < 2) return usage();
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "tables") return km::cli::runTables(args, std::cout, std::cerr);
    if (command == "simulate") return km::cli::runSimulate(args, std::cout, std::cerr);
    if (command == "play") return km::cli::runPlay(args, std::cin, std::cout, std::cerr);
    return usage();
}
