#include "CodingHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tvlfs {

namespace {

// Counts how often each block of a run was coded and on which thread.
struct CodedBlocks {
    explicit CodedBlocks(int64_t blocks) : times(static_cast<size_t>(blocks)) {}
    bool code(int64_t block, bool onHelper) {
        ++times[static_cast<size_t>(block)];
        if (onHelper) ++onHelperCount;
        return true;
    }
    bool eachOnce() const {
        return std::all_of(times.begin(), times.end(), [](const auto& n) { return n == 1; });
    }
    std::vector<std::atomic<int>> times;
    std::atomic<int64_t> onHelperCount{0};
};

}  // namespace

TEST(CodingHelperTest, CodesEveryBlockOnceWithTheHelperTakingPart) {
    CodingHelper helper;
    constexpr int64_t kBlocks = 4096;
    CodedBlocks coded(kBlocks);
    // The caller holds its first block until the helper has coded one, which proves that the
    // helper's thread takes part instead of leaving the run to the caller.
    std::mutex mutex;
    std::condition_variable helperStarted;
    bool helperCoded = false;
    bool callerWaited = false;
    const int64_t result = helper.code(kBlocks, [&](int64_t block, bool onHelper) {
        if (onHelper) {
            std::lock_guard<std::mutex> lock(mutex);
            helperCoded = true;
            helperStarted.notify_all();
        } else if (!callerWaited) {
            callerWaited = true;
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(helperStarted.wait_for(lock, std::chrono::seconds(30),
                                               [&] { return helperCoded; }));
        }
        return coded.code(block, onHelper);
    });
    EXPECT_EQ(result, kBlocks);
    EXPECT_TRUE(coded.eachOnce());
    EXPECT_GT(coded.onHelperCount.load(), 0);
}

TEST(CodingHelperTest, ReportsTheEarliestFailureWhicheverThreadMetIt) {
    struct Case {
        int64_t blocks;
        std::set<int64_t> failing;
        int64_t expected;
    };
    const Case cases[] = {
        {1000, {}, 1000},      {1000, {0}, 0},
        {1000, {1}, 1},        {1000, {999}, 999},
        {1000, {900, 17}, 17}, {1000, {500, 501, 502}, 500},
        {3, {2}, 2},           {0, {}, 0},
    };
    CodingHelper helper;
    for (const Case& c : cases) {
        // Many runs, so that each failing block is met by either thread in some of them.
        for (int run = 0; run < 50; ++run) {
            const int64_t result = helper.code(
                c.blocks, [&](int64_t block, bool) { return c.failing.count(block) == 0; });
            ASSERT_EQ(result, c.expected) << c.blocks << " blocks, run " << run;
        }
    }
}

TEST(CodingHelperTest, ThrowsWhatTheEarliestFailedBlockThrew) {
    CodingHelper helper;
    for (int run = 0; run < 50; ++run) {
        auto coder = [](int64_t failWith, int64_t throwAt) {
            return [=](int64_t block, bool) {
                if (block == throwAt) throw std::runtime_error("block " + std::to_string(block));
                return block != failWith;
            };
        };
        // A block that throws before any that fails: its exception reaches the caller.
        EXPECT_THROW(helper.code(800, coder(700, 300)), std::runtime_error);
        // A block that fails before any that throws: the failure is the answer.
        EXPECT_EQ(helper.code(800, coder(300, 700)), 300);
    }
}

TEST(CodingHelperTest, CallersAtOnceEachGetTheirWholeRunCoded) {
    CodingHelper helper;
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> callers;
        for (int caller = 0; caller < 4; ++caller) {
            callers.emplace_back([&, caller] {
                for (int run = 0; run < 30; ++run) {
                    const int64_t blocks = 200 + 37 * caller + run;
                    CodedBlocks coded(blocks);
                    const int64_t result = helper.code(blocks, [&](int64_t block, bool onHelper) {
                        return coded.code(block, onHelper);
                    });
                    if (result != blocks || !coded.eachOnce()) ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace tvlfs
