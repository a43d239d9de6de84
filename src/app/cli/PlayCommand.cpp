#include "app/cli/PlayCommand.h"

#include "app/ScriptDriver.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

namespace km::cli {

namespace {
bool parseSeed(const std::string& text, uint32_t& out) {
    long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < 0 || v > 0xffffffffLL) return false;
    out = uint32_t(v);
    return true;
}
} // namespace

int runPlay(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    GameOptions options;
    std::string scriptPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw ScriptError(a + " needs a value");
            return args[++i];
        };
        try {
            if (a == "--data")
                options.dataDir = value();
            else if (a == "--assets")
                options.assetsDir = value();
            else if (a == "--settings")
                options.settingsFile = value();
            else if (a == "--server")
                options.serverUrl = value();
            else if (a == "--seed") {
                uint32_t seed = 0;
                if (!parseSeed(value(), seed)) throw ScriptError("seed must be 0 to 4294967295");
                options.seed = seed;
            } else if (!a.empty() && a[0] == '-')
                throw ScriptError("unknown option " + a);
            else if (scriptPath.empty())
                scriptPath = a;
            else
                throw ScriptError("only one script");
        } catch (const ScriptError& e) {
            err << "korrimo-cli play: " << e.what() << "\n";
            return 2;
        }
    }
    if (options.dataDir.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            err << "korrimo-cli play: cannot make a data folder\n";
            return 2;
        }
        options.dataDir = tmpl;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(options.dataDir, ec);
        if (!std::filesystem::is_directory(options.dataDir)) {
            err << "korrimo-cli play: " << options.dataDir << " is not a folder\n";
            return 2;
        }
    }
    std::ifstream file;
    std::istream* script = &in;
    if (!scriptPath.empty()) {
        file.open(scriptPath);
        if (!file) {
            err << "korrimo-cli play: cannot read " << scriptPath << "\n";
            return 2;
        }
        script = &file;
    }

    int lineNo = 0;
    std::string line;
    try {
        ScriptDriver driver(options, out);
        while (std::getline(*script, line)) {
            ++lineNo;
            driver.execute(line.substr(0, line.find('#')));
            if (driver.quit()) break;
        }
    } catch (const std::exception& e) {
        err << "korrimo-cli play: line " << lineNo << ": " << e.what()
            << (line.empty() ? "" : " (" + line + ")") << "\n";
        return 2;
    }
    return 0;
}

} // namespace km::cli
