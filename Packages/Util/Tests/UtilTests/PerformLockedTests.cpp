/*
 * Tests for Util::performLocked, which runs a body between one lock and one unlock and returns the
 * body's result unchanged. Both a RecursiveLock passed by reference and a shared_ptr to a Locking
 * are used. CountingLock lets one test read the counts from inside the body, and the other tests
 * check release across threads and nesting on the same lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Util/PerformLocked.hpp"

using Util::performLocked;

namespace {

// Counts lock and unlock calls, to see the body run between exactly one of each.
struct CountingLock final : platform::Locking {
  // Plain counters only: CountingLock gives no exclusion.
  int locks = 0;
  int unlocks = 0;
  void lock() override { ++locks; }
  void unlock() override { ++unlocks; }
};

}  // namespace

TEST(PerformLocked, PassesEveryKindOfResultThroughUnchanged) {
  platform::RecursiveLock lock;
  const auto object = std::make_shared<int>(7);
  EXPECT_EQ(performLocked(lock, [] { return std::string("value"); }), "value");
  EXPECT_EQ(performLocked(lock, [&] { return object; }), object);
  EXPECT_EQ(performLocked(lock, [] { return std::optional<int>(); }), std::nullopt);
  int runs = 0;
  performLocked(lock, [&] { ++runs; });  // the empty type
  EXPECT_EQ(runs, 1);
}

TEST(PerformLocked, TakesAndReleasesTheLockOnceAroundTheBody) {
  auto lock = std::make_shared<CountingLock>();
  // Inside the body the counts read 1 lock and 0 unlocks, so the result is 1 * 10 + 0 = 10.
  const int observed = performLocked(lock, [&] { return lock->locks * 10 + lock->unlocks; });
  EXPECT_EQ(observed, 10);  // locked once, not yet unlocked while the body ran
  EXPECT_EQ(lock->locks, 1);
  EXPECT_EQ(lock->unlocks, 1);
}

TEST(PerformLocked, LeavesTheLockFreeForAnotherThread) {
  platform::RecursiveLock lock;
  performLocked(lock, [] {});
  // tryLock runs on another thread because this thread could re-enter a recursive lock it still
  // held, which would hide a missing unlock.
  auto acquired = std::async(std::launch::async, [&] {
    const bool free = lock.tryLock();
    if (free) lock.unlock();
    return free;
  });
  EXPECT_TRUE(acquired.get());
}

// The inner call takes the same recursive lock again without blocking; it finishes first, and the
// outer result is 1 + 1 = 2.
TEST(PerformLocked, NestsOnARecursiveLock) {
  const std::shared_ptr<platform::Locking> lock = std::make_shared<platform::RecursiveLock>();
  std::vector<std::string> order;
  const auto outer = performLocked(lock, [&] {
    const auto inner = performLocked(lock, [&] {
      order.emplace_back("inner");
      return 1;
    });
    order.emplace_back("outer");
    return inner + 1;
  });
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
}
