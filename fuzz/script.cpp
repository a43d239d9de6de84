// The driver's script reader on any text: each input is a script played against a fresh
// game in a scratch data folder. A script may ask for hours of game time; time is not what
// is tested here, so lines that advance the clock by more than two seconds are left out.
#include "FuzzSupport.h"

#include "app/ScriptDriver.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace km;

namespace {

bool longWait(const std::string& line) {
    std::istringstream words(line);
    std::string command, amount;
    words >> command >> amount;
    if (command != "frames" && command != "seconds") return false;
    char* end = nullptr;
    double v = std::strtod(amount.c_str(), &end);
    return !(v <= (command == "frames" ? 120 : 2)) || v < -1e6;
}

const std::string& dataDir() {
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-fuzz-XXXXXX").string();
        fuzz::require(mkdtemp(tmpl.data()) != nullptr, "a scratch data folder");
        return tmpl;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir(), ec))
        std::filesystem::remove_all(entry, ec);
    std::istringstream script(fuzz::text(data, size));
    std::ostringstream out;
    try {
        GameOptions options;
        options.dataDir = dataDir();
        options.seed = 1;
        ScriptDriver driver(options, out);
        std::string line;
        while (std::getline(script, line)) {
            line = line.substr(0, line.find('#'));
            if (longWait(line)) continue;
            driver.execute(line);
            if (driver.quit()) break;
        }
    } catch (const std::exception&) {
        // A failing line ends the script with a message, as the driver's command does.
    }
    return 0;
}
