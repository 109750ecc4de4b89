// Shared piece of every stage that delivers for several threads (subjects, create, merge,
// combineLatest, receiveOn): serial delivery without a lock held across the call out, and
// without any thread waiting for another.
//
//   Drain<Event>   at most one thread at a time, the runner, works for the stage. A thread that
//                  finds the drain idle becomes the runner: it does its own work and then runs
//                  every event other threads left meanwhile, in the order they were left,
//                  before it lets go. A thread that finds the drain running (on another thread,
//                  or on itself further up its stack) leaves its event and returns.
//
// So the stage's state that only the runner touches needs no lock, calls out from the runner
// may call back into the stage (the call is queued behind the running one), and two stages
// that deliver into each other from two threads cannot wait for each other. The price: a
// runner runs other threads' work without bound. While other threads keep leaving events, the
// runner keeps running them, and its own call returns only when nothing is left.
//
// Order: events run in the order they entered: work done directly by a thread that found the
// drain idle first runs what was left before it.
//
// Protocol: a work-in-progress count, the queue-and-drain of serialised observers. `claims_`
// counts the runner's own claim plus one for every event a thread left and announced. A thread
// becomes the runner only by raising the count from 0; the runner lets go only by subtracting
// exactly the claims it has seen, after running the queue. Why it holds:
//   - One runner: the count leaves 0 by one read-modify-write and returns to 0 only by the
//     runner's; in the count's single modification order no other thread can read 0 between
//     the two. The runner's last read-modify-write (release) is read by the next runner's first
//     (acquire), so everything the runner did happens before the next runner starts.
//   - No event left behind: a thread queues its event, then adds its claim. If the claim found
//     0, that thread is the runner and runs the queue. Otherwise the runner still held the
//     drain, and its subtraction cannot reach 0 before it has read this claim (it subtracts
//     only what it saw); reading it (acquire, through the count's release sequence) makes the
//     queued event visible, and the runner runs the queue again before it tries to let go.
// Every step is an ordinary atomic read-modify-write: ThreadSanitizer models all of it.
//
// Cost: entering and letting go are one read-modify-write each, with no lock; an event left for
// the runner costs one slot in a vector, a short lock of the queue and one read-modify-write.
//
// Work that throws: a runner's work (the caller's own or another thread's event) must not
// throw. An exception ends the process with a message (std::terminate), since events that
// other threads left behind it could then never run, or would run without the order promised.
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "Locks/ThreadSafety.hpp"
#include "Core/ThrowingWork.hpp"

namespace platform::details {

// This thread's identity: the address of a thread-local, cheaper to read than
// std::this_thread::get_id() (no call). Never 0.
inline std::uintptr_t currentThreadMark() {
  static thread_local char mark;
  return reinterpret_cast<std::uintptr_t>(&mark);
}

template <typename Event>
class Drain {
 public:
  Drain() = default;
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Whether events wait for the runner. Exact for a caller that orders its post() calls under a
  // lock of its own and reads this under that lock.
  [[nodiscard]] bool hasQueued() const { return queued_.load(std::memory_order_relaxed) != 0; }

  // Whether the calling thread is the runner (for work that calls back into the stage).
  [[nodiscard]] bool runningHere() const { return runner_.load(std::memory_order_relaxed) == currentThreadMark(); }

  // When the drain is idle: runs what is queued, then `direct()`, then what was left meanwhile
  // (each through `run(Event&)`), and returns true. Otherwise returns false without running
  // anything: the caller leaves its work as an event with submit().
  template <typename Direct, typename Run>
  bool tryRun(Direct&& direct, Run&& run) {
    if (!tryEnter()) return false;
    if (hasQueued()) runQueuedEvents(run);
    runWork("stream delivery", direct);
    leave(run, 1);
    return true;
  }

  // Runs the event (after what is queued) if the drain is idle; else leaves it for the runner.
  template <typename Run>
  void submit(Event event, Run&& run) {
    if (tryEnter()) {
      if (hasQueued()) runQueuedEvents(run);
      runWork("stream delivery", [&] { run(event); });
      leave(run, 1);
      return;
    }
    post(std::move(event));
    runQueued(run);
  }

  // Leaves an event without running anything (for a caller that orders events under a lock of
  // its own, and for the runner itself); a caller other than the runner follows it with
  // runQueued() once that lock is released.
  void post(Event event) {
    MutexLock lock(queueMutex_);
    queue_.push_back(std::move(event));
    queued_.store(1, std::memory_order_relaxed);
  }

  // Runs what is queued if the drain is idle; else makes sure the runner runs it before it
  // lets go.
  template <typename Run>
  void runQueued(Run&& run) {
    if (claims_.fetch_add(1, std::memory_order_acq_rel) != 0) return;  // the runner will see this claim
    runner_.store(currentThreadMark(), std::memory_order_relaxed);
    runQueuedEvents(run);
    leave(run, 1);
  }

 private:
  [[gnu::always_inline]] bool tryEnter() {
    std::size_t idle = 0;
    if (claims_.load(std::memory_order_relaxed) != 0 ||
        !claims_.compare_exchange_strong(idle, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return false;
    }
    runner_.store(currentThreadMark(), std::memory_order_relaxed);
    return true;
  }

  // Lets go once the queue is empty and every claim seen is accounted for; `seen` is the
  // number of claims this runner has taken on so far.
  template <typename Run>
  [[gnu::always_inline]] void leave(Run& run, std::size_t seen) {
    for (;;) {
      if (hasQueued()) runQueuedEvents(run);  // also events the runner left for itself
      runner_.store(0, std::memory_order_relaxed);
      const std::size_t unseen = claims_.fetch_sub(seen, std::memory_order_acq_rel) - seen;
      if (unseen == 0) [[likely]] return;
      runner_.store(currentThreadMark(), std::memory_order_relaxed);
      seen = unseen;
    }
  }

  template <typename Run>
  [[gnu::noinline]] void runQueuedEvents(Run& run) {
    for (;;) {
      running_.clear();
      {
        MutexLock lock(queueMutex_);
        if (queue_.empty()) {
          queued_.store(0, std::memory_order_relaxed);
          return;
        }
        running_.swap(queue_);
      }
      // Events left while this batch runs are appended to the queue, behind it.
      for (Event& event : running_) runWork("stream delivery", [&] { run(event); });
    }
  }

  alignas(64) std::atomic<std::size_t> claims_{0};  // the runner's claim and those it has yet to see
  std::atomic<std::uintptr_t> runner_{0};            // the runner's thread mark, for runningHere()
  std::atomic<std::uint32_t> queued_{0};             // 1 while queue_ holds events; written under queueMutex_
  Mutex queueMutex_;
  std::vector<Event> queue_ TARVO_GUARDED_BY(queueMutex_);
  std::vector<Event> running_;  // the runner's: the batch it works through
};

}  // namespace platform::details
