/*
 * Reads the arguments in one pass from left to right, stopping with an OptionError at the first
 * one it cannot use, and readies the folders a tool writes to. The accepted mask decides which
 * options a given tool knows. prepareDataDir() works on the parsed game options and may fill in
 * dataDir.
 */
#include "app/AppOptions.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace km {

namespace {

bool parseUnsigned(const std::string& text, long long max, long long& out) {
    long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be digits: "12x" and an empty text fail. from_chars reads a minus sign,
    // hence the test below zero. On failure `out` keeps its value.
    if (ec != std::errc() || p != text.data() + text.size() || v < 0 || v > max) return false;
    out = v;
    return true;
}

void parseSize(const std::string& text, AppOptions& o) {
    // Splits at the first x, so "1080x1920" gives 1080 and 1920, while "1080x" fails on its empty
    // second half.
    size_t x = text.find('x');
    long long w = 0, h = 0;
    if (x == std::string::npos || !parseUnsigned(text.substr(0, x), 8192, w) ||
        !parseUnsigned(text.substr(x + 1), 8192, h) || w < 16 || h < 16)
        throw OptionError("size must be WIDTHxHEIGHT, 16 to 8192 pixels each");
    o.width = int(w);
    o.height = int(h);
}

} // namespace

AppOptions parseAppOptions(const std::vector<std::string>& args, unsigned accepted) {
    AppOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` past the value, so the loop does not read it as an option; the next argument
        // is taken even if it starts with a dash.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw OptionError(a + " needs a value");
            return args[++i];
        };
        if (a == "--data")
            o.game.dataDir = value();
        else if (a == "--assets")
            o.game.assetsDir = value();
        else if (a == "--settings")
            o.game.settingsFile = value();
        else if (a == "--server")
            o.game.serverUrl = value();
        else if (a == "--seed") {
            long long seed = 0;
            if (!parseUnsigned(value(), 0xffffffffLL, seed))
                throw OptionError("seed must be 0 to 4294967295");
            // The limit above is the largest 32-bit value, so the cast loses nothing.
            o.game.seed = uint32_t(seed);
        } else if (a == "--out" && (accepted & ACCEPT_OUT))
            o.outDir = value();
        else if (a == "--size" && (accepted & ACCEPT_SIZE))
            parseSize(value(), o);
        else if (a == "--play" && (accepted & ACCEPT_PLAY)) {
            // --play and a plain argument fill the same field, so either one rules out a second
            // script.
            if (!o.script.empty()) throw OptionError("only one script");
            o.script = value();
        } else if (!a.empty() && a[0] == '-')
            throw OptionError("unknown option " + a);
        else if (!(accepted & ACCEPT_SCRIPT))
            throw OptionError("unexpected argument " + a);
        else if (o.script.empty())
            o.script = a;
        else
            throw OptionError("only one script");
    }
    return o;
}

void prepareFolder(const std::string& dir) {
    std::error_code ec;
    // Failure lands in `ec` instead of being thrown; the check below decides, so an existing
    // folder passes and a file of that name does not.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir)) throw OptionError(dir + " is not a folder");
}

void prepareDataDir(GameOptions& options) {
    if (!options.dataDir.empty()) return prepareFolder(options.dataDir);
    std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so afterwards tmpl holds the real
    // path.
    if (!mkdtemp(tmpl.data())) throw OptionError("cannot make a data folder");
    options.dataDir = tmpl;
}

} // namespace km
