// scripts/check-layers.py on small checkouts of its own: what it lets through, what it stops.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace km::test {
namespace {

namespace fs = std::filesystem;

// Ends with the head of the table of allowed includes, so a test allows one by appending a row.
// The order names only the game's folders; engine, platform, app and sdk are not in it.
const std::string ORDER =
    "## Layers\n\n```\nframework < economy < ui\n```\n\n| from | includes | why |\n| --- | --- | --- |\n";

// Gives each test a temporary folder that serves as the checkout. check() can be called many times
// in it, and leaves the script's exit code as its result and the printed text in output.
class CheckLayersTest : public ::testing::Test {
protected:
    CheckLayersTest() {
        std::string tmpl = (fs::temp_directory_path() / "korrimo-layers-XXXXXX").string();
        // mkdtemp replaces the six X in place with a unique ending, so it needs a writable buffer
        // that is its own copy of the path.
        root = mkdtemp(tmpl.data());
    }
    ~CheckLayersTest() override { fs::remove_all(root); }
    // Writes the files (path, then the lines it includes) and the README, runs the check.
    int check(const std::map<std::string, std::string>& files, const std::string& readme) {
        // Removes the sources of an earlier call, or they would be checked along with the new
        // ones. The README needs no such step, as opening it for writing empties it.
        fs::remove_all(root / "src");
        for (const auto& [path, includes] : files) {
            fs::create_directories((root / path).parent_path());
            // The unnamed stream is closed at the end of the statement, so the file is complete on
            // disk before the script starts.
            std::ofstream(root / path) << includes;
        }
        // The heading after the inserted text gives the Layers section an end, as in a README with
        // more sections.
        std::ofstream(root / "README.md") << "# Korrimo\n\n" << readme << "\n## Next\n";
        fs::path script = fs::path(KORRIMO_ASSET_DIR).parent_path() / "scripts" / "check-layers.py";
        // Both output streams go to one file, so fault lines and error messages can be searched
        // together. That file lies outside src.
        std::string cmd = "python3 " + script.string() + " --root " + root.string() + " >" +
                          (root / "out").string() + " 2>&1";
        int status = std::system(cmd.c_str());
        std::ifstream in(root / "out");
        std::stringstream text;
        text << in.rdbuf();
        output = text.str();
        // The value from system() also encodes how the command ended, so the exit code has to be
        // taken out of it; -1 marks a run that did not end by exiting.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path root;
    std::string output;
};

TEST_F(CheckLayersTest, IncludesDownTheLayersPassAndEachKindUpTheLayersFails) {
    // Among the includes that pass are a system header and "Local.h", which names no folder. App
    // may reach ui, and sdk may reach framework.
    const std::map<std::string, std::string> sound = {
        {"src/engine/Engine.h", "#include \"platform/log.h\"\n"},
        {"src/platform/log.h", "#pragma once\n"},
        {"src/framework/Bus.h", "#include \"engine/Engine.h\"\n"},
        {"src/economy/Data.cpp", "#include \"framework/Bus.h\"\n#include <vector>\n#include \"Local.h\"\n"},
        {"src/ui/Panel.cpp", "#include \"economy/Data.h\"\n#include \"engine/Engine.h\"\n"},
        {"src/app/Host.cpp", "#include \"ui/Panel.h\"\n"},
        {"src/sdk/Ads.cpp", "#include \"framework/Bus.h\"\n"},
    };
    ASSERT_EQ(check(sound, ORDER), 0) << output;
    EXPECT_NE(output.find("0 up the layers"), std::string::npos) << output;

    struct Case {
        const char* name;
        const char* file;
        const char* include;
        const char* named; // what the fault line must say
    } cases[] = {
        {"the engine into the game", "src/engine/Math.cpp", "economy/Data.h",
         "src/engine/Math.cpp:1: includes economy/Data.h"},
        {"a backend into a front end", "src/engine/web/Page.cpp", "app/Host.h", "src/engine/web/Page.cpp:1"},
        {"the game into a front end", "src/ui/View.cpp", "sdk/Ads.h",
         "src/ui/View.cpp:1: includes sdk/Ads.h"},
        {"a game folder into a later one", "src/framework/Log.cpp", "ui/Panel.h", "src/framework/Log.cpp:1"},
        {"a folder in no layer", "src/extra/X.cpp", "engine/Engine.h", "src/extra/ is in no layer"},
    };
    for (const Case& c : cases) {
        auto files = sound;
        // Adds a single bad file to a copy of the sound tree, so the exit code of 1 can only come
        // from it. Its include is on the first line, which is why the expected texts carry ":1".
        files[c.file] = std::string("#include \"") + c.include + "\"\n";
        EXPECT_EQ(check(files, ORDER), 1) << c.name;
        EXPECT_NE(output.find(c.named), std::string::npos) << c.name << ": " << output;
    }
}

TEST_F(CheckLayersTest, TheReadmeAllowsAnUpwardIncludeByNameAndOnlyWhileItIsThere) {
    std::map<std::string, std::string> files = {
        {"src/engine/Engine.h", "#pragma once\n"},
        {"src/economy/Data.cpp", "#include \"ui/Panel.h\"\n#include \"ui/Tips.h\"\n"},
    };
    const std::string allowPanel =
        ORDER + "| `src/economy/Data.cpp` | `ui/Panel.h` | the data opens the panel |\n";
    // One upward include is allowed and the other is not: the run fails, but names only the Tips
    // one, so an allowance covers one file and one header.
    EXPECT_EQ(check(files, allowPanel), 1) << "the other include up the layers is still named";
    EXPECT_NE(output.find("includes ui/Tips.h"), std::string::npos) << output;
    EXPECT_EQ(output.find("includes ui/Panel.h"), std::string::npos) << output;

    files["src/economy/Data.cpp"] = "#include \"ui/Panel.h\"\n";
    EXPECT_EQ(check(files, allowPanel), 0) << output;
    // An allowed include passes but is still counted, where the sound tree above reports 0.
    EXPECT_NE(output.find("1 up the layers"), std::string::npos) << output;

    files["src/economy/Data.cpp"] = "#include \"framework/Bus.h\"\n";
    // The row now allows an include that no longer exists, and that alone fails the run, so the
    // table cannot keep outdated entries.
    EXPECT_EQ(check(files, allowPanel), 1);
    EXPECT_NE(output.find("allows src/economy/Data.cpp -> ui/Panel.h, an include that is not there"),
              std::string::npos)
        << output;

    // Exit code 2 is kept apart from 1: the order could not be read, so nothing was found about
    // the includes.
    EXPECT_EQ(check(files, "## Layers\n\nno order here\n"), 2) << "a section without its order is refused";
}

} // namespace
} // namespace km::test
