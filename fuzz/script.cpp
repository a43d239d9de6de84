// The driver's script reader on any text: each input is a script played against a new
// player's game on an in-memory store. A script may ask for hours of game time; a wait longer
// than three seconds is cut to three.
//
// One process plays millions of inputs, and libFuzzer replays a finding alone, so every input
// must start from the same state. The host and its engine are built anew for each input (cheap
// without SQLite and a log file); what outlives a host in the process (the ad stand-in and
// its worker thread, the loaded tables and UI assets, the game's process-wide state) is put
// back before each one. With KORRIMO_FUZZ_DIGEST set, each input prints one line to standard
// error, "script-digest INPUT OUTCOME" (hashes of the input and of everything it printed and
// threw), so that fuzz/replay-alone.sh can compare a corpus played alone and all in one run.
#include "FuzzSupport.h"

#include "app/ScriptDriver.h"
#include "sdk/ScriptedAdSdk.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace km;

namespace {

// Words are split as the driver splits them (a stream's >>): at any white space, form feeds
// and vertical tabs included, or a wait the driver reads would escape the cut.
constexpr const char* SPACE = " \t\n\v\f\r";

// A wait past three seconds of game time is cut to three: time is not what is tested here,
// and the loading screen (two seconds) still passes. Any other word is left as written.
// A shorter cut would gain little: an idle frame costs microseconds even under the
// sanitizers; building the game screen's views is the largest share of an input's time.
std::string cutWait(const std::string& line) {
    size_t at = line.find_first_not_of(SPACE);
    if (at == std::string::npos) return line;
    size_t end = line.find_first_of(SPACE, at);
    const std::string command = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if ((command != "frames" && command != "seconds") || end == std::string::npos) return line;
    size_t from = line.find_first_not_of(SPACE, end);
    if (from == std::string::npos) return line;
    size_t to = line.find_first_of(SPACE, from);
    const std::string amount = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // Only an amount the driver would take: digits for frames, a finite number for seconds.
    char* stop = nullptr;
    const double v = std::strtod(amount.c_str(), &stop);
    if (stop != amount.c_str() + amount.size() || !std::isfinite(v)) return line;
    if (command == "frames" ? amount.find_first_not_of("0123456789") != std::string::npos || v <= 180
                            : v <= 3)
        return line;
    return line.substr(0, from) + (command == "frames" ? "180" : "3") +
           (to == std::string::npos ? std::string() : line.substr(to));
}

// The data folder is only named: the in-memory store and no log write nothing to it.
const std::string& dataDir() {
    static const std::string dir = std::filesystem::temp_directory_path().string();
    return dir;
}

uint64_t fnv1a(std::string_view bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScriptedAdSdk ads;
    static const bool digest = std::getenv("KORRIMO_FUZZ_DIGEST") != nullptr;
    ScriptDriver::forgetEarlierGames();
    const std::string input = fuzz::text(data, size);
    std::istringstream script(input);
    std::ostringstream out;
    try {
        GameOptions options;
        options.dataDir = dataDir();
        options.seed = 1;
        options.keepLoadedAssets = true;
        ScriptDriver driver(options, out, nullptr, ScriptDriver::Store::Memory, &ads);
        std::string line;
        while (std::getline(script, line)) {
            line = line.substr(0, line.find('#'));
            driver.execute(cutWait(line));
            if (driver.quit()) break;
        }
    } catch (const std::exception& e) {
        // A failing line ends the script with a message, as the driver's command does.
        out << "error: " << e.what() << "\n";
    }
    if (digest)
        std::fprintf(stderr, "script-digest %016llx %016llx\n", static_cast<unsigned long long>(fnv1a(input)),
                     static_cast<unsigned long long>(fnv1a(out.str())));
    return 0;
}
