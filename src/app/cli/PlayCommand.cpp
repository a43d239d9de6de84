/*
 * Parses the play command's arguments, answers a bad one with a message and exit status 2, and
 * leaves the run itself to runPlayTool, with no hook for extra commands.
 */
#include "app/cli/PlayCommand.h"

#include "app/AppOptions.h"
#include "app/ScriptLoop.h"

#include <istream>
#include <ostream>

namespace km::cli {

int runPlay(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    const std::string tool = "korrimo-cli play";
    AppOptions options;
    try {
        options = parseAppOptions(args, ACCEPT_SCRIPT);
    } catch (const OptionError& e) {
        err << tool << ": " << e.what() << "\n";
        return 2;
    }
    return runPlayTool(tool, std::move(options), in, out, err);
}

} // namespace km::cli
