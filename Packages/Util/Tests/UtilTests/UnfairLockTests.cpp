/*
 * Tests for Util::UnfairLock and Util::Once. performLocked is checked for handing back the body's
 * value without copies, passing references through, and releasing the lock when the body throws.
 * Explicit lock and unlock, and performLocked, run from several threads against plain counters.
 * Once is checked to keep running blocks until one succeeds and none after that, also when shared
 * between threads under the lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Util/UnfairLock.hpp"

namespace {

// Counts copies and moves, to see performLocked hand the body's value straight through.
struct CopyCounter {
  // Static so it counts across all instances; the test resets it before use.
  static inline int copies = 0;
  int value = 0;
  explicit CopyCounter(int initial) : value(initial) {}
  CopyCounter(const CopyCounter& other) : value(other.value) { ++copies; }
  // With the move deleted, the body's temporary has to reach result by copy elision, and any copy
  // would show in copies.
  CopyCounter(CopyCounter&&) = delete;
};

TEST(UnfairLock, ReturnsTheBodysValueWithoutCopying) {
  Util::UnfairLock lock;
  CopyCounter::copies = 0;
  const CopyCounter result = lock.performLocked([] { return CopyCounter(42); });
  EXPECT_EQ(result.value, 42);
  EXPECT_EQ(CopyCounter::copies, 0);
  EXPECT_EQ(lock.performLocked([] { return std::string("text"); }), "text");
  int runs = 0;
  lock.performLocked([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

// A body returning int& yields a reference to guarded itself, as the address comparison shows.
TEST(UnfairLock, ReturnsAReferenceTheBodyReturns) {
  Util::UnfairLock lock;
  int guarded = 1;
  int& reference = lock.performLocked([&]() -> int& { return guarded; });
  EXPECT_EQ(&reference, &guarded);
}

TEST(UnfairLock, ReleasesTheLockAndPassesTheErrorOnWhenTheBodyThrows) {
  Util::UnfairLock lock;
  EXPECT_THROW(lock.performLocked([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
  // Locking again on the same thread would deadlock if the body had left the lock held.
  auto relocked = std::async(std::launch::async, [&] {
    lock.lock();
    lock.unlock();
    return true;
  });
  lock.lock();
  lock.unlock();
  EXPECT_TRUE(relocked.get());
}

TEST(UnfairLock, GivesMutualExclusionUnderEightThreads) {
  Util::UnfairLock lock;
  constexpr int threadCount = 8;
  constexpr int iterations = 20'000;
  long long counter = 0;  // plain: only the lock keeps the increments apart
  // inside exceeds 1 only while two bodies overlap, and overlaps counts each such entry.
  int inside = 0;
  int overlaps = 0;
  std::vector<std::thread> threads;
  for (int index = 0; index < threadCount; ++index) {
    threads.emplace_back([&] {
      for (int iteration = 0; iteration < iterations; ++iteration) {
        lock.performLocked([&] {
          if (++inside != 1) ++overlaps;
          ++counter;
          --inside;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 20,000 iterations gives 160,000 when no increment is lost.
  EXPECT_EQ(counter, static_cast<long long>(threadCount) * iterations);
  EXPECT_EQ(overlaps, 0);
}

TEST(UnfairLock, ExplicitLockAndUnlockExcludeOtherThreads) {
  Util::UnfairLock lock;
  int shared = 0;
  std::vector<std::thread> threads;
  for (int index = 0; index < 4; ++index) {
    threads.emplace_back([&] {
      for (int iteration = 0; iteration < 5'000; ++iteration) {
        lock.lock();
        ++shared;
        lock.unlock();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 5,000 iterations gives 20,000.
  EXPECT_EQ(shared, 20'000);
}

// After a successful first run the second block is skipped.
TEST(Once, RunsOnlyTheFirstSucceedingBlock) {
  Util::Once once;
  int first = 0;
  int second = 0;
  once.run([&] { ++first; });
  once.run([&] { ++second; });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

// A throwing block does not mark the Once as done: the error passes on, the next block runs and
// succeeds, and the third is skipped.
TEST(Once, RunsAgainAfterAFailureAndNotAfterASuccess) {
  Util::Once once;
  std::vector<std::string> ran;
  EXPECT_THROW(once.run([&] {
    ran.push_back("failing");
    throw std::runtime_error("first run fails");
  }),
               std::runtime_error);
  once.run([&] { ran.push_back("succeeding"); });
  once.run([&] { ran.push_back("third"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"failing", "succeeding"}));
}

// Eight threads call run under the same lock, and the block runs exactly once.
TEST(Once, SharedUnderAnUnfairLockRunsTheBlockOnce) {
  Util::UnfairLock lock;
  Util::Once once;
  int runs = 0;
  std::vector<std::thread> threads;
  for (int index = 0; index < 8; ++index) {
    threads.emplace_back([&] { lock.performLocked([&] { once.run([&] { ++runs; }); }); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace
