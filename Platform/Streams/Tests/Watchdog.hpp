// Helpers for tests that cross threads, shared by the tests of the modules built on streams
// (included as "Streams/Tests/Watchdog.hpp"): a watchdog that turns a hang into a failure, and a
// signal one thread raises for another. Both only bound waits that keep a broken test from
// hanging; no test relies on their timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Locks/ThreadSafety.hpp"

namespace streams_testing {

// Ends the test program with a failure when a test does not finish within `limit`: a test of a
// deadlock would otherwise hang instead of failing. Disarmed when it goes out of scope.
class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(60))
      : thread_([this, what = std::move(what), limit] {
          platform::MutexLock lock(mutex_);
          if (!finished_.wait_for(lock, limit, [this]() TARVO_REQUIRES(mutex_) { return done_; })) {
            std::fprintf(stderr, "Watchdog: %s did not finish within %lld s (deadlock?)\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
          }
        }) {}
  ~Watchdog() {
    {
      platform::MutexLock lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  platform::Mutex mutex_;
  std::condition_variable_any finished_;  // any: it waits on the annotated platform::Mutex
  bool done_ TARVO_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// A flag one thread raises and another waits for, with a bound that only keeps a broken test
// from hanging; wait() returns whether it was raised in time.
class Signal {
 public:
  void raise() {
    {
      platform::MutexLock lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    platform::MutexLock lock(mutex_);
    return changed_.wait_for(lock, limit, [this]() TARVO_REQUIRES(mutex_) { return raised_; });
  }

 private:
  platform::Mutex mutex_;
  std::condition_variable_any changed_;
  bool raised_ TARVO_GUARDED_BY(mutex_) = false;
};

}  // namespace streams_testing
