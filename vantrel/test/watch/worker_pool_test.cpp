#include "watch/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vantrel::watch {
namespace {

// Every task of a batch runs once before RunAll returns, side by side on no more workers than
// the pool has, the caller among them; the threads start as the batches need them and serve the
// later ones.
TEST(WorkerPoolTest, RunsABatchSideBySideOnItsFewThreadsAndReturnsWhenAllHaveRun) {
  WorkerPool pool(3);
  EXPECT_EQ(pool.Threads(), 0u);
  for (const size_t tasks : {2u, 100u, 100u}) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::atomic<int>> runs(tasks);
    std::vector<std::function<void()>> batch;
    for (size_t i = 0; i < tasks; ++i) {
      batch.emplace_back([&, i] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[i];
        --running;
      });
    }
    pool.RunAll(std::move(batch));
    EXPECT_EQ(running.load(), 0) << tasks;
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n == 1; }))
        << tasks;
    EXPECT_LE(most.load(), 3) << tasks;
    EXPECT_EQ(pool.Threads(), std::min<size_t>(3, std::max<size_t>(tasks, 2)) - 1) << tasks;
  }
  pool.RunAll({});  // an empty batch returns at once
}

}  // namespace
}  // namespace vantrel::watch
