// The SDK's reader/writer lock keeps writers apart from everyone else also when several threads
// take a lock that nobody has used yet (MinGW's std::shared_mutex does not).

#include "utils/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace orvane::utils {
namespace {

TEST(SharedMutexTest, WritersExcludeEveryoneFromTheFirstUse) {
  int violatedRounds = 0;
  for (int round = 0; round < 200; ++round) {
    auto mutex = std::make_unique<SharedMutex>();
    std::atomic<int> writers{0};
    std::atomic<int> readers{0};
    std::atomic<bool> violated{false};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load())
          std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
          if ((i + t) % 2 == 0) {
            std::unique_lock lock(*mutex);
            if (writers.fetch_add(1) != 0 || readers.load() != 0) violated = true;
            std::this_thread::yield();
            writers.fetch_sub(1);
          } else {
            std::shared_lock lock(*mutex);
            readers.fetch_add(1);
            if (writers.load() != 0) violated = true;
            std::this_thread::yield();
            readers.fetch_sub(1);
          }
        }
      });
    }
    go = true;
    for (auto& thread : threads)
      thread.join();
    violatedRounds += violated ? 1 : 0;
  }
  EXPECT_EQ(violatedRounds, 0);
}

TEST(SharedMutexTest, TryLockRespectsTheHolders) {
  SharedMutex mutex;
  auto fromAnotherThread = [&](bool expectShared, bool expectExclusive) {
    std::thread([&] {
      const bool shared = mutex.try_lock_shared();
      EXPECT_EQ(shared, expectShared);
      if (shared) mutex.unlock_shared();
      const bool exclusive = mutex.try_lock();
      EXPECT_EQ(exclusive, expectExclusive);
      if (exclusive) mutex.unlock();
    }).join();
  };
  fromAnotherThread(true, true);
  {
    std::shared_lock reader(mutex);
    fromAnotherThread(true, false);
  }
  std::unique_lock writer(mutex);
  fromAnotherThread(false, false);
}

}  // namespace
}  // namespace orvane::utils
