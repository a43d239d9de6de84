#pragma once
// The command-line options every front end shares, parsed in one place:
//   --data DIR  --seed N  --assets DIR  --settings FILE  --server URL   (all)
//   --out DIR                                             (tools that write pictures)
//   --play SCRIPT                                         (the window)
//   --size WxH                                            (the snapshot tool)
//   SCRIPT                                                (the headless tools)
#include "app/GameHost.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace km {

struct OptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AppOptions {
    GameOptions game;
    std::string script; // empty: none given
    std::string outDir;
    int width = 0, height = 0; // --size; 0: the tool's default
};

enum AppOptionFlags : unsigned {
    ACCEPT_SCRIPT = 1, // a script as the one plain argument
    ACCEPT_OUT = 2,    // --out DIR
    ACCEPT_PLAY = 4,   // --play SCRIPT
    ACCEPT_SIZE = 8,   // --size WxH
};

// Throws OptionError naming the offending option.
AppOptions parseAppOptions(const std::vector<std::string>& args, unsigned accepted);

// Makes the data folder exist; without one, a new temporary folder. Throws OptionError.
void prepareDataDir(GameOptions& options);
// Makes `dir` exist as a folder. Throws OptionError.
void prepareFolder(const std::string& dir);

} // namespace km
