/*
 * Feeds a script to a ScriptDriver line by line and turns a failure into a message with its line
 * number. runPlayTool opens the input, builds the driver and the optional hook, then calls
 * runScript, which passes lines to runLine until the input ends or the driver has quit. The last
 * three functions check the words of commands that a hook may take.
 */
#include "app/ScriptLoop.h"

#include "app/AppOptions.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace km {

// The message names the bad word already; the line is quoted once, cut short and with its
// control bytes escaped, so a stray binary line cannot flood or garble a terminal.
ScriptLineError::ScriptLineError(int lineNo, const std::string& line, const std::string& what)
    : std::runtime_error("line " + std::to_string(lineNo) + ": " + ScriptDriver::printable(what, 200) +
                         (line.empty() ? "" : " (" + ScriptDriver::printable(line, 80) + ")")),
      lineNo(lineNo) {
}

void runLine(ScriptDriver& driver, int lineNo, const std::string& line, const LineHook& hook) {
    // Cuts at the first `#`, even inside a `pref str` value. Without one, find gives npos and
    // substr keeps the whole line.
    std::string command = line.substr(0, line.find('#'));
    try {
        bool taken = false;
        if (hook) {
            std::vector<std::string> words;
            std::istringstream split(command);
            for (std::string w; split >> w;)
                words.push_back(w);
            // The hook is not called for a blank line, so it may read words[0].
            taken = !words.empty() && hook(words);
        }
        if (!taken) driver.execute(command);
    } catch (const std::exception& e) {
        throw ScriptLineError(lineNo, line, e.what());
    }
}

void runScript(ScriptDriver& driver, std::istream& script, const LineHook& hook) {
    int lineNo = 0;
    std::string line;
    while (std::getline(script, line)) {
        runLine(driver, ++lineNo, line, hook);
        if (driver.quit()) break;
    }
}

int runPlayTool(const std::string& tool, AppOptions options, std::istream& in, std::ostream& out,
                std::ostream& err, const std::function<LineHook(ScriptDriver&)>& makeHook) {
    // Declared outside the try block, because `script` may point to it until the run ends.
    std::ifstream file;
    std::istream* script = &in;
    try {
        prepareDataDir(options.game);
        if (!options.script.empty()) {
            file.open(options.script);
            if (!file) throw OptionError("cannot read " + options.script);
            script = &file;
        }
    } catch (const OptionError& e) {
        err << tool << ": " << e.what() << "\n";
        return 2;
    }
    try {
        ScriptDriver driver(options.game, out);
        // Built after the driver and so destroyed before it, which lets the hook hold a reference
        // to the driver.
        LineHook hook = makeHook ? makeHook(driver) : LineHook{};
        runScript(driver, *script, hook);
    } catch (const ScriptLineError& e) {
        err << tool << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        err << tool << ": line 0: " << e.what() << "\n";
        return 2;
    }
    return 0;
}

const std::string& snapName(ScriptDriver& driver, const std::vector<std::string>& words) {
    bool named = words.size() == 2 && !words[1].empty();
    for (size_t i = 0; named && i < words[1].size(); ++i) {
        const char c = words[1][i];
        named = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    }
    if (!named) throw ScriptError("snap needs one name of letters, digits, _ or -");
    if (!driver.host().started()) throw ScriptError("snap before start");
    // The reference points into the caller's list, which must outlive it.
    return words[1];
}

std::pair<int, int> windowSize(const std::vector<std::string>& words) {
    const char* const usage = "window-size takes a width and a height, 64 to 8192";
    if (words.size() != 3) throw ScriptError(usage);
    auto side = [&](const std::string& word) {
        int v = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
        // The end check refuses `640px`, where parsing stops at the `p`.
        if (ec != std::errc() || end != word.data() + word.size() || v < 64 || v > 8192)
            throw ScriptError(usage);
        return v;
    };
    return {side(words[1]), side(words[2])};
}

// Needs at least the command word in the list, as the message reads words[0].
void noArguments(const std::vector<std::string>& words) {
    if (words.size() != 1) throw ScriptError(words[0] + " takes nothing");
}

} // namespace km
