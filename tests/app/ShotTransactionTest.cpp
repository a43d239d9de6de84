// On the real store, every shot of a game, with its merges, coins and board save, is stored by
// exactly one transaction.
#include "app/ScriptDriver.h"
#include "engine/native/SqlitePrefs.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

TEST(ShotTransactionTest, EachShotIsStoredInOneTransaction) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-shot-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::ostringstream out;
    {
        GameOptions o;
        o.dataDir = tmpl;
        o.seed = 3;
        ScriptDriver driver(o, out);
        auto* store = dynamic_cast<SqlitePrefs*>(&driver.host().prefs());
        ASSERT_NE(store, nullptr);
        // No envelope and no ads: nothing but the shots writes.
        for (
            const char* line :
            {"ads none", "pref int FisrtTime 1", "pref str key_money 1000",
             R"(pref str MapData [{"Num":2,"Row":6,"Column":1,"HaveCoin":true},{"Num":4,"Row":6,"Column":3,"HaveCoin":true}])",
             "start", "seconds 2.5"})
            driver.execute(line);
        int merged = 0, paid = 0;
        for (int shot = 0; shot < 30; ++shot) {
            const long before = store->transactions();
            const int score = driver.state()["score"], coins = driver.state()["coin"];
            driver.execute("shoot " + std::to_string(shot * 3 % 5));
            EXPECT_EQ(store->transactions() - before, 1) << "shot " << shot;
            merged += driver.state()["score"] != score;
            paid += driver.state()["coin"] != coins;
        }
        EXPECT_GT(merged, 0);
        EXPECT_GT(paid, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

} // namespace
} // namespace km::test
