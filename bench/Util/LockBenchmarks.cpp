// The unfair lock and performLocked over the recursive lock, beside a plain std::mutex, each
// uncontended (1 thread) and under 4 threads sharing one lock. The body is one increment of a
// shared counter, so the figures are the cost of taking and releasing the lock.
#include <benchmark/benchmark.h>

#include <mutex>

#include "Util/PerformLocked.hpp"
#include "Util/UnfairLock.hpp"

namespace {

struct Shared {
  Util::UnfairLock unfairLock;
  platform::RecursiveLock recursiveLock;
  std::mutex mutex;
  long counter = 0;
};

Shared& shared() {
  static Shared instance;
  return instance;
}

void unfairLockPerformLocked(benchmark::State& state) {
  auto& lock = shared().unfairLock;
  for (auto _ : state) {
    lock.performLocked([] { ++shared().counter; });
  }
}

void recursiveLockPerformLocked(benchmark::State& state) {
  auto& lock = shared().recursiveLock;
  for (auto _ : state) {
    Util::performLocked(lock, [] { ++shared().counter; });
  }
}

void plainMutex(benchmark::State& state) {
  auto& mutex = shared().mutex;
  for (auto _ : state) {
    std::lock_guard guard(mutex);
    ++shared().counter;
  }
}

BENCHMARK(unfairLockPerformLocked)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(recursiveLockPerformLocked)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(plainMutex)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
