// The analytics settings as the headless driver sees them: a malformed app id stops the start.
#include "CliTest.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace km::test {
namespace {

// Runs the driver with a settings file built for each case, in a temporary folder that lives as
// long as one test.
class CliAnalyticsTest : public ::testing::Test {
protected:
    CliAnalyticsTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-cli-an-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    ~CliAnalyticsTest() override { std::filesystem::remove_all(dir); }
    // `settings` with the shipped cipher settings beside it, so only the analytics part differs.
    CliResult play(const std::string& settings) {
        nlohmann::json shipped;
        std::ifstream(std::string(KORRIMO_ASSET_DIR) + "/../config/settings.json") >> shipped;
        nlohmann::json file = nlohmann::json::parse(settings);
        // Replaces any cipher part in `settings`, so a refusal can only be about the analytics
        // part.
        file["cipher"] = shipped["cipher"];
        std::ofstream(dir + "/settings.json", std::ios::trunc) << file.dump();
        std::ofstream(dir + "/script.play") << "start\nseconds 2.5\nstate\n";
        // A first launch is what sends Reg_new, so data left by an earlier run would change the
        // events checked at the end of the test.
        std::filesystem::remove_all(dir + "/data");
        return runCli("play --data " + dir + "/data --settings " + dir + "/settings.json " + dir +
                      "/script.play 2>" + dir + "/err");
    }
    std::string err() {
        std::ifstream in(dir + "/err");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(CliAnalyticsTest, TheAnalyticsAppIdMustBeThirtyTwoLowercaseHexDigits) {
    // In order: characters that are not hexadecimal, the right length in capitals, 31 digits
    // instead of 32, and no app id at all. The last shows that a missing id is refused with the
    // same message as a malformed one.
    const char* refused[] = {
        R"({"analytics":{"app_id":"korrimo-dev"}})",
        R"({"analytics":{"app_id":"6D0C2F8A4B1E9D7C3A5F0B2E8C4D6A19"}})",
        R"({"analytics":{"app_id":"6d0c2f8a4b1e9d7c3a5f0b2e8c4d6a1"}})",
        R"({"channel":"tavo"})",
    };
    for (const char* settings : refused) {
        CliResult r = play(settings);
        EXPECT_EQ(r.status, 2) << settings;
        EXPECT_NE(err().find("analytics.app_id must be 32 lowercase hexadecimal characters"),
                  std::string::npos)
            << settings << ": " << err();
        // The script ends in a state line, so empty output shows that the run stopped before
        // reaching it.
        EXPECT_TRUE(r.out.empty());
    }

    CliResult r = play(R"({"analytics":{"app_id":"6d0c2f8a4b1e9d7c3a5f0b2e8c4d6a19"}})");
    ASSERT_EQ(r.status, 0) << err();
    // The script has a single state command, so the whole output is one JSON document.
    nlohmann::json state = nlohmann::json::parse(r.out);
    ASSERT_TRUE(state.contains("events"));
    // Indexing a non-const JSON array past its end would add null entries, so the size is settled
    // before the first two events are read.
    ASSERT_GE(state["events"].size(), 2u);
    EXPECT_EQ(state["events"][0], nlohmann::json({"analytics", "Reg_new"}));
    EXPECT_EQ(state["events"][1], nlohmann::json({"analytics", "start_new"}));
}

} // namespace
} // namespace km::test
