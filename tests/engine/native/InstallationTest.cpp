// The per-installation pieces of the data folder: the device id and the one-game lock.
#include "engine/native/DeviceId.h"
#include "engine/native/InstanceLock.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty data folder, removed again with everything the test left in it.
class InstallationTest : public ::testing::Test {
protected:
    InstallationTest() {
        std::string tmpl = (fs::temp_directory_path() / "korrimo-install-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    ~InstallationTest() override { fs::remove_all(dir); }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the id is loaded.
    void writeId(const std::string& text) { std::ofstream(dir + "/device-id") << text; }
    std::string dir;
};

TEST_F(InstallationTest, DeviceIdIsMadeOnceAndKept) {
    std::string id = loadOrCreateDeviceId(dir);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(loadOrCreateDeviceId(dir), id);

    std::string other = dir + "/other";
    fs::create_directories(other);
    EXPECT_NE(loadOrCreateDeviceId(other), id) << "two installations share an id";
}

TEST_F(InstallationTest, DamagedDeviceIdIsReplaced) {
    // In order: empty, too short, upper-case digits, and the right length with a last character
    // that is not hexadecimal.
    for (const char* damaged :
         {"", "short", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdeg"}) {
        writeId(damaged);
        std::string id = loadOrCreateDeviceId(dir);
        EXPECT_EQ(id.size(), 32u) << damaged;
        EXPECT_NE(id, damaged);
        // A second load returns the same id, so the replacement was saved and not just returned.
        EXPECT_EQ(loadOrCreateDeviceId(dir), id) << damaged;
    }
    // A folder that does not exist gives an empty id, not one that would change at the next start.
    EXPECT_EQ(loadOrCreateDeviceId(dir + "/missing-folder"), "");
}

TEST_F(InstallationTest, LockIsHeldByOneProcessAtATime) {
    {
        InstanceLock first(dir);
        ASSERT_TRUE(first.held()) << first.error();
        // Another process, as a second game would be.
        pid_t child = fork();
        if (child == 0) {
            InstanceLock second(dir);
            // _exit skips the destructors of the inherited lock and fixture, which would otherwise
            // run in the child and remove the folder under the parent.
            _exit(!second.held() && second.heldElsewhere() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    InstanceLock again(dir);
    EXPECT_TRUE(again.held()) << "released when its holder went";

    InstanceLock nowhere(dir + "/missing-folder");
    EXPECT_FALSE(nowhere.held());
    // heldElsewhere tells a lock taken by another game from one that could not be made at all.
    EXPECT_FALSE(nowhere.heldElsewhere());
    EXPECT_FALSE(nowhere.error().empty());
}

} // namespace
} // namespace km::test
