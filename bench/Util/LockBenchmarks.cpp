// The unfair lock and performLocked over the recursive lock, beside a plain std::mutex, each
// uncontended (one thread) and shared by four threads. The body is one increment of a shared
// counter, so the figures are the cost of taking and releasing the lock.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Harness/Harness.hpp"
#include "Util/PerformLocked.hpp"
#include "Util/UnfairLock.hpp"

namespace {

struct Shared {
  Util::UnfairLock unfairLock;
  platform::RecursiveLock recursiveLock;
  std::mutex mutex;
  long counter = 0;
};

// Three helpers that, with the caller, run a batch's operations on four threads at once.
class Crew {
 public:
  static constexpr std::size_t threads = 4;

  Crew() {
    for (std::size_t index = 1; index < threads; ++index) helpers_.emplace_back([this] { serve(); });
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ++generation_;
    }
    started_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  // Every thread runs `operations(count / threads)`; returns when all are done.
  void run(std::size_t count, const std::function<void(std::size_t)>& operations) {
    {
      std::lock_guard lock(mutex_);
      operations_ = &operations;
      share_ = count / threads;
      running_ = threads - 1;
      ++generation_;
    }
    started_.notify_all();
    operations(count / threads);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void serve() {
    std::size_t seen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* operations = nullptr;
      std::size_t share = 0;
      {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (stopping_) return;
        operations = operations_;
        share = share_;
      }
      (*operations)(share);
      {
        std::lock_guard lock(mutex_);
        --running_;
      }
      finished_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  const std::function<void(std::size_t)>* operations_ = nullptr;  // guarded by mutex_
  std::size_t share_ = 0;                             // guarded by mutex_
  std::size_t running_ = 0;                           // guarded by mutex_
  std::size_t generation_ = 0;                        // guarded by mutex_
  bool stopping_ = false;                             // guarded by mutex_
  std::vector<std::thread> helpers_;
};

}  // namespace

int main() {
  Shared shared;
  // Each takes and releases the lock `count` times around one increment.
  const std::function<void(std::size_t)> mutex = [&](std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
      std::lock_guard guard(shared.mutex);
      ++shared.counter;
    }
  };
  const std::function<void(std::size_t)> unfair = [&](std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) shared.unfairLock.performLocked([&] { ++shared.counter; });
  };
  const std::function<void(std::size_t)> recursive = [&](std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) {
      Util::performLocked(shared.recursiveLock, [&] { ++shared.counter; });
    }
  };

  bench::Comparison("Lock and unlock, one thread")
      .add("std::mutex", mutex)
      .add("UnfairLock.performLocked", unfair)
      .add("performLocked(RecursiveLock)", recursive)
      .run();

  Crew crew;
  // Each batch wakes three helpers: longer batches keep that out of the figures.
  bench::Comparison("Lock and unlock, four threads sharing one lock", 20)
      .add("std::mutex", [&](std::size_t count) { crew.run(count, mutex); })
      .add("UnfairLock.performLocked", [&](std::size_t count) { crew.run(count, unfair); })
      .add("performLocked(RecursiveLock)", [&](std::size_t count) { crew.run(count, recursive); })
      .run();
}
