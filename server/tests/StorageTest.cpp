#include "ServerHarness.h"

#include <gtest/gtest.h>

#include <thread>

namespace km::server::test {
namespace {

class StorageTest : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;
};

// Each of several threads adds one to the balance many times: a lost update or an update
// applied twice shows in the total.
TEST_P(StorageTest, ThreadedUpdatesOfOneRowNeitherLoseNorRepeat) {
    std::unique_ptr<Storage> store = openStorage(databaseUrl(GetParam(), dir), 4);
    UserRecord user = store->login("threaded-device", 1);
    constexpr int kThreads = 6, kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                store->credit(user.userId, i, [](const Storage::CreditState& st) {
                    Storage::CreditPlan plan;
                    plan.row = LedgerRow{};
                    plan.row->before = st.user.money;
                    plan.row->after = std::to_string(std::stoi(st.user.money) + 1);
                    plan.row->steps = 1;
                    plan.row->requestId = std::to_string(std::stoi(st.user.money));
                    plan.row->kind = "credit";
                    return plan;
                });
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(store->find(user.userId)->money, std::to_string(kThreads * kEach));
    int64_t rows = 0;
    store->forEachLedgerRow([&](const LedgerRow& r) { rows += r.userId == user.userId; });
    EXPECT_EQ(rows, kThreads * kEach) << "one ledger row per credit";
}

// Writes that fail, alone or among others written at the same time, fail only themselves:
// each caller hears its own outcome, and every write that succeeded is stored once.
TEST_P(StorageTest, AFailedWriteFailsOnlyItsOwnCaller) {
    std::unique_ptr<Storage> store = openStorage(databaseUrl(GetParam(), dir), 4);
    UserRecord user = store->login("failing-device", 1);
    // Credits one when `fail` is false; throws, naming `tag`, when it is true.
    auto credit = [&](bool fail, const std::string& tag) {
        return store->credit(user.userId, 2, [&](const Storage::CreditState& st) {
            if (fail) throw std::runtime_error(tag);
            Storage::CreditPlan plan;
            plan.row = LedgerRow{};
            plan.row->before = st.user.money;
            plan.row->after = std::to_string(std::stoi(st.user.money) + 1);
            plan.row->steps = 1;
            plan.row->requestId = tag;
            plan.row->kind = "credit";
            return plan;
        });
    };
    EXPECT_THROW(credit(true, "alone"), std::runtime_error);
    EXPECT_EQ(credit(false, "after")->money, "1");

    constexpr int kThreads = 8, kEach = 30;
    std::vector<std::thread> threads;
    std::vector<int> stored(kThreads), wrongAnswers(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                bool fail = (t + i) % 3 == 0;
                std::string tag = std::to_string(t) + "-" + std::to_string(i);
                try {
                    credit(fail, tag);
                    stored[size_t(t)] += 1;
                    wrongAnswers[size_t(t)] += fail;
                } catch (const std::runtime_error& e) {
                    wrongAnswers[size_t(t)] += !fail || e.what() != tag;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    int total = 1;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrongAnswers[size_t(t)], 0) << "thread " << t;
        total += stored[size_t(t)];
    }
    EXPECT_EQ(total, 1 + kThreads * kEach - kThreads * kEach / 3);
    EXPECT_EQ(store->find(user.userId)->money, std::to_string(total));
    int64_t rows = 0;
    store->forEachLedgerRow([&](const LedgerRow& r) { rows += r.userId == user.userId; });
    EXPECT_EQ(rows, total);
}

TEST_P(StorageTest, ThreadedLoginsMakeOnePlayerPerDevice) {
    std::unique_ptr<Storage> store = openStorage(databaseUrl(GetParam(), dir), 4);
    std::vector<std::thread> threads;
    std::vector<int64_t> ids(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t] { ids[size_t(t)] = store->login("device-" + std::to_string(t % 2), 10 + t).userId; });
    for (auto& t : threads)
        t.join();
    for (int t = 2; t < 8; ++t)
        EXPECT_EQ(ids[size_t(t)], ids[size_t(t % 2)]);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_FALSE(store->find(ids[0] + ids[1] + 100));
    EXPECT_FALSE(store->credit(ids[0] + ids[1] + 100, 0, [](const Storage::CreditState&) {
        ADD_FAILURE() << "judged a player that does not exist";
        return Storage::CreditPlan{};
    }));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StorageTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, StorageTest, ::testing::Values("Postgres"));

TEST(StorageOpenTest, RefusesUnknownUrlsWithoutEchoingThem) {
    const std::string urls[] = {"mysql://user:hunter2@host/db", "sqlite:", "file:/tmp/x"};
    for (const std::string& url : urls) {
        try {
            openStorage(url, 1);
            ADD_FAILURE() << url;
        } catch (const StorageError& e) {
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
        }
    }
}

} // namespace
} // namespace km::server::test
