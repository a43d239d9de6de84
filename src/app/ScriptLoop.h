#pragma once
// The one loop that feeds a play script to the driver, shared by korrimo-cli, the snapshot
// tool and the window. Each line loses its comment; the hook sees its words first and may
// take the line itself (as `snap` is taken by the tools that draw).
#include "app/AppOptions.h"
#include "app/ScriptDriver.h"

#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace km {

// True when the hook handled the line; the driver then does not see it.
using LineHook = std::function<bool(const std::vector<std::string>& words)>;

struct ScriptLineError : std::runtime_error {
    ScriptLineError(int lineNo, const std::string& line, const std::string& what);
    int lineNo;
};

// Runs one line of a script, its number `lineNo`. Throws ScriptLineError.
void runLine(ScriptDriver& driver, int lineNo, const std::string& line, const LineHook& hook = {});

// Runs lines until the script ends or says `quit`. Throws ScriptLineError.
void runScript(ScriptDriver& driver, std::istream& script, const LineHook& hook = {});

// The whole play command of a headless tool: options already parsed, data folder made, the
// script opened (standard input without one), a driver built, the loop run. Messages go to
// `err` prefixed with `tool`; returns the exit status (0, or 2 on any failure). `makeHook`
// may build what the hook needs once the driver exists.
int runPlayTool(const std::string& tool, AppOptions options, std::istream& in, std::ostream& out,
                std::ostream& err, const std::function<LineHook(ScriptDriver&)>& makeHook = {});

// The drawing front ends' own commands, checked alike wherever they run; each throws
// ScriptError with the message every front end gives.
// `snap NAME`: the name, of letters, digits, _ or -. The game must have started.
const std::string& snapName(ScriptDriver& driver, const std::vector<std::string>& words);
// `window-size W H`: the size asked for, each side 64 to 8192.
std::pair<int, int> windowSize(const std::vector<std::string>& words);
// `window-minimise` and `window-restore` take nothing.
void noArguments(const std::vector<std::string>& words);

} // namespace km
