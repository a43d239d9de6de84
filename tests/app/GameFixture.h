#pragma once
// A whole game for a test, booted as `korrimo-cli play` boots it: a data folder of its own
// (removed afterwards), the script driver with its scripted ad SDK, and script lines run one
// by one. A second boot() is a restart on the same folder.
#include "app/ScriptDriver.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace km::test {

class GameTest : public ::testing::Test {
protected:
    using J = nlohmann::ordered_json;

    GameTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-game-XXXXXX").string();
        dataDir = mkdtemp(tmpl.data());
    }
    ~GameTest() override {
        driver.reset();
        std::filesystem::remove_all(dataDir);
    }
    // `seed` 0 leaves the draws unseeded.
    ScriptDriver& boot(uint32_t seed = 3) {
        driver.reset();
        GameOptions o;
        o.dataDir = dataDir;
        if (seed) o.seed = seed;
        driver = std::make_unique<ScriptDriver>(o, out);
        return *driver;
    }
    void run(const std::string& script) {
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);)
            driver->execute(line);
    }
    J state() { return driver->state(); }

    std::string dataDir;
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
};

} // namespace km::test
