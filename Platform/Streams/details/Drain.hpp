// Shared piece of every stage that delivers for several threads (subjects, create, merge,
// combineLatest, receiveOn): serial delivery without a lock held across the call out, and
// without any thread waiting for another.
//
//   Drain<Event>   at most one thread at a time, the runner, works for the drain's owner. A
//                  thread that finds the drain idle becomes the runner: it does its own work and
//                  then runs every event other threads left meanwhile, in the order they were
//                  left, before it lets go. A thread that finds the drain running (on another
//                  thread, or on itself further up its stack) leaves its event and returns.
//
// So the owner's state that only the runner touches needs no lock, calls out from the runner
// may call back into the owner (the call is queued behind the running one), and two owners
// that deliver into each other from two threads cannot wait for each other.
//
// Order: events run in the order they entered: work done directly by a thread that found the
// drain idle first runs what was left before it. A thread that keeps leaving events keeps the
// runner busy: the runner returns only when nothing is left.
//
// Cost: entering and leaving an idle drain is one compare-and-swap and two plain stores: the
// runner lets go with a plain store, and a thread that leaves an event makes sure the runner
// sees it with a process-wide barrier (Linux membarrier) instead, so that the uncontended path
// pays for one atomic read-modify-write only. Without membarrier both sides use full fences.
// An event left for the runner costs one slot in a vector and a short lock of the queue.
//
// Thread safety: every member may be called from any thread. If a runner's work throws, the
// drain is released and the exception goes on; events still queued run with the next runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::details {

// Whether the process-wide barrier is available; then the runner's side needs only a compiler
// barrier. Decided once per process.
[[nodiscard]] bool asymmetricBarriersAvailable();
// Makes every thread of the process pass a full memory barrier (or, without membarrier, this
// thread).
void heavyBarrier();

inline void lightBarrier() {
  if (asymmetricBarriersAvailable()) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

template <typename Event>
class Drain {
 public:
  Drain() = default;
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Whether the calling thread is the runner (for work that calls back into the owner).
  [[nodiscard]] bool runningHere() const {
    return runner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // When the drain is idle: runs what is queued, then `direct()`, then what was left meanwhile
  // (each through `run(Event&)`), and returns true. Otherwise returns false without running
  // anything: the caller leaves its work as an event with submit().
  template <typename Direct, typename Run>
  bool tryRun(Direct&& direct, Run&& run) {
    if (!tryEnter()) return false;
    {
      Release release{*this};
      if (queued_.load(std::memory_order_relaxed) != 0) runQueuedEvents(run);
      std::forward<Direct>(direct)();
      release.dismiss();
    }
    leave(run);
    return true;
  }

  // Runs the event (after what is queued) if the drain is idle; else leaves it for the runner.
  template <typename Run>
  void submit(Event event, Run&& run) {
    if (!runningHere() && tryEnter()) {
      {
        Release release{*this};
        if (queued_.load(std::memory_order_relaxed) != 0) runQueuedEvents(run);
        run(event);
        release.dismiss();
      }
      leave(run);
      return;
    }
    post(std::move(event));
    runQueued(run);
  }

  // Leaves an event without running anything (for a caller that orders events under a lock of
  // its own); follow with runQueued() once that lock is released.
  void post(Event event) {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(event));
    queued_.store(1, std::memory_order_relaxed);
  }

  // Runs what is queued if the drain is idle; else makes sure the runner sees it.
  template <typename Run>
  void runQueued(Run&& run) {
    if (runningHere()) return;  // further up this thread's stack: it runs the queue on its way out
    if (!tryEnter()) {
      // The runner may be letting go right now without having seen the queue: after this
      // barrier either it sees the queue or its release is visible here.
      heavyBarrier();
      if (queued_.load(std::memory_order_relaxed) == 0 || !tryEnter()) return;
    }
    {
      Release release{*this};
      runQueuedEvents(run);
      release.dismiss();
    }
    leave(run);
  }

 private:
  // Lets go of the drain if a runner's work throws.
  struct Release {
    Drain& drain;
    bool active = true;
    void dismiss() { active = false; }
    ~Release() {
      if (!active) return;
      drain.runner_.store(std::thread::id(), std::memory_order_relaxed);
      drain.state_.store(0, std::memory_order_release);
    }
  };

  bool tryEnter() {
    std::uint32_t idle = 0;
    if (state_.load(std::memory_order_relaxed) != 0 ||
        !state_.compare_exchange_strong(idle, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return false;
    }
    runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }

  // Lets go; takes the drain again for events left while letting go.
  template <typename Run>
  void leave(Run& run) {
    for (;;) {
      runner_.store(std::thread::id(), std::memory_order_relaxed);
      state_.store(0, std::memory_order_release);
      lightBarrier();
      if (queued_.load(std::memory_order_relaxed) == 0 || !tryEnter()) return;
      Release release{*this};
      runQueuedEvents(run);
      release.dismiss();
    }
  }

  template <typename Run>
  void runQueuedEvents(Run& run) {
    for (;;) {
      running_.clear();
      {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty()) {
          queued_.store(0, std::memory_order_relaxed);
          return;
        }
        running_.swap(queue_);
      }
      // Events left while this batch runs are appended to the queue, behind it.
      for (Event& event : running_) run(event);
    }
  }

  std::atomic<std::uint32_t> state_{0};      // 1 while a runner works
  std::atomic<std::thread::id> runner_{};    // the runner's thread, for runningHere()
  std::atomic<std::uint32_t> queued_{0};     // 1 while queue_ holds events; written under queueMutex_
  std::mutex queueMutex_;
  std::vector<Event> queue_;                 // guarded by queueMutex_
  std::vector<Event> running_;               // the runner's: the batch it works through
};

}  // namespace platform::details
