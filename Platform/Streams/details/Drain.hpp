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
// that deliver into each other from two threads cannot wait for each other.
//
// Order: events run in the order they entered: work done directly by a thread that found the
// drain idle first runs what was left before it. A thread that keeps leaving events keeps the
// runner busy: the runner returns only when nothing is left.
//
// Cost. Most drains are only ever entered from one thread. The first thread to enter becomes
// the drain's home thread, which then enters and leaves with plain stores and loads, no atomic
// read-modify-write and no fence. The first time another thread enters, it revokes that for
// good (one process-wide barrier); from then on entering is one compare-and-swap and leaving a
// plain store. A thread that leaves an event for a runner pays a process-wide barrier (Linux
// membarrier), so that the runner's side of the hand-off needs no fence. Without membarrier
// there is no home thread and both sides use full fences. An event left for the runner costs
// one slot in a vector and a short lock of the queue.
//
// Thread safety: every member may be called from any thread. If a runner's work throws, the
// drain is released and the exception goes on; events still queued run with the next runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::details {

// How the runner's side of the hand-off is fenced: with a compiler barrier only when the
// process-wide barrier (membarrier) serves the other side, else with a full fence. Decided when
// the library is loaded, and at the latest by the first heavyBarrier().
enum class BarrierMode : int { undecided, asymmetric, symmetric };
extern std::atomic<BarrierMode> barrierMode;

// Makes every thread of the process pass a full memory barrier (or, without membarrier, this
// thread).
void heavyBarrier();

[[nodiscard]] inline bool asymmetricBarriers() {
  return barrierMode.load(std::memory_order_relaxed) == BarrierMode::asymmetric;
}

[[gnu::always_inline]] inline void lightBarrier() {
  if (asymmetricBarriers()) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// This thread's identity: the address of a thread-local, cheaper to read than
// std::this_thread::get_id() (no call). Never 0 or 1.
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
  [[nodiscard]] bool runningHere() const {
    const std::uintptr_t self = currentThreadMark();
    return runner_.load(std::memory_order_relaxed) == self ||
           (homeBusy_.load(std::memory_order_relaxed) != 0 && homeThread_.load(std::memory_order_relaxed) == self);
  }

  // When the drain is idle: runs what is queued, then `direct()`, then what was left meanwhile
  // (each through `run(Event&)`), and returns true. Otherwise returns false without running
  // anything: the caller leaves its work as an event with submit().
  template <typename Direct, typename Run>
  bool tryRun(Direct&& direct, Run&& run) {
    const Entry entry = enter();
    if (entry == Entry::refused) return false;
    {
      Release release{*this, entry};
      if (queued_.load(std::memory_order_relaxed) != 0) runQueuedEvents(run);
      std::forward<Direct>(direct)();
      release.dismiss();
    }
    leave(entry, run);
    return true;
  }

  // Runs the event (after what is queued) if the drain is idle; else leaves it for the runner.
  template <typename Run>
  void submit(Event event, Run&& run) {
    const Entry entry = enter();
    if (entry != Entry::refused) {
      {
        Release release{*this, entry};
        if (queued_.load(std::memory_order_relaxed) != 0) runQueuedEvents(run);
        run(event);
        release.dismiss();
      }
      leave(entry, run);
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
    Entry entry = enter();
    if (entry == Entry::refused) {
      // The runner may be letting go right now without having seen the queue: after this
      // barrier either it sees the queue or its release is visible here.
      heavyBarrier();
      if (queued_.load(std::memory_order_relaxed) == 0) return;
      entry = enter();
      if (entry == Entry::refused) return;
    }
    {
      Release release{*this, entry};
      runQueuedEvents(run);
      release.dismiss();
    }
    leave(entry, run);
  }

 private:
  // How the runner entered: as the home thread (homeBusy_) or through the shared flag (state_).
  enum class Entry { refused, home, shared };
  // home_ holds the home thread's mark, or one of these.
  static constexpr std::uintptr_t unclaimed = 0;
  static constexpr std::uintptr_t revoked = 1;

  // Lets go of the drain if a runner's work throws.
  struct Release {
    Drain& drain;
    Entry entry;
    bool active = true;
    void dismiss() { active = false; }
    ~Release() {
      if (active) drain.letGo(entry);
    }
  };

  // The home thread's entry inline; everyone else's out of line.
  [[gnu::always_inline]] Entry enter() {
    const std::uintptr_t self = currentThreadMark();
    if (home_.load(std::memory_order_relaxed) == self) {
      if (homeBusy_.load(std::memory_order_relaxed) != 0) return Entry::refused;  // running further up this stack
      // The other side of this hand-shake is revoke: either it sees homeBusy_ set, or this
      // thread sees home_ revoked.
      homeBusy_.store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (home_.load(std::memory_order_relaxed) == self) return Entry::home;
      homeBusy_.store(0, std::memory_order_release);  // revoked meanwhile: enter as anyone does
    }
    return enterShared(self);
  }

  [[gnu::noinline]] Entry enterShared(std::uintptr_t self) {
    if (runner_.load(std::memory_order_relaxed) == self) return Entry::refused;  // running further up this stack
    std::uintptr_t home = home_.load(std::memory_order_relaxed);
    if (home == unclaimed) {
      if (!asymmetricBarriers()) {
        home_.store(revoked, std::memory_order_relaxed);
        home = revoked;
      } else if (home_.compare_exchange_strong(home, self, std::memory_order_relaxed)) {
        // Claimed once: this thread's later entries cost no read-modify-write.
        homeThread_.store(self, std::memory_order_relaxed);
        return enter();
      }
    }
    if (home != revoked && home != self) {
      // Another thread's home: revoke it for good. After the barrier its runs are visible as
      // homeBusy_, and it sees the revocation on its next entry.
      home_.store(revoked, std::memory_order_relaxed);
      heavyBarrier();
    }
    if (homeBusy_.load(std::memory_order_acquire) != 0) return Entry::refused;
    std::uint32_t idle = 0;
    if (state_.load(std::memory_order_relaxed) != 0 ||
        !state_.compare_exchange_strong(idle, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return Entry::refused;
    }
    runner_.store(self, std::memory_order_relaxed);
    return Entry::shared;
  }

  void letGo(Entry entry) {
    if (entry == Entry::home) {
      homeBusy_.store(0, std::memory_order_release);
    } else {
      runner_.store(0, std::memory_order_relaxed);
      state_.store(0, std::memory_order_release);
    }
  }

  // Lets go; takes the drain again for events left while letting go.
  template <typename Run>
  [[gnu::always_inline]] void leave(Entry entry, Run& run) {
    letGo(entry);
    if (entry == Entry::home) {
      std::atomic_signal_fence(std::memory_order_seq_cst);  // a home exists only with membarrier
    } else {
      lightBarrier();
    }
    if (queued_.load(std::memory_order_relaxed) != 0) runLeftEvents(run);
  }

  // Events were left while letting go: takes the drain again for them.
  template <typename Run>
  [[gnu::noinline]] void runLeftEvents(Run& run) {
    for (;;) {
      const Entry entry = enter();
      if (entry == Entry::refused) return;
      {
        Release release{*this, entry};
        runQueuedEvents(run);
        release.dismiss();
      }
      letGo(entry);
      lightBarrier();
      if (queued_.load(std::memory_order_relaxed) == 0) return;
    }
  }

  template <typename Run>
  [[gnu::noinline]] void runQueuedEvents(Run& run) {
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

  std::atomic<std::uintptr_t> home_{unclaimed};  // the home thread's mark, unclaimed or revoked
  std::atomic<std::uint32_t> homeBusy_{0};       // 1 while the home thread runs; written by it only
  std::atomic<std::uint32_t> state_{0};          // 1 while another runner works
  std::atomic<std::uintptr_t> homeThread_{0};    // the home thread's mark, kept after a revocation
  std::atomic<std::uintptr_t> runner_{0};        // a shared runner's thread mark, for runningHere()
  std::atomic<std::uint32_t> queued_{0};         // 1 while queue_ holds events; written under queueMutex_
  std::mutex queueMutex_;
  std::vector<Event> queue_;                     // guarded by queueMutex_
  std::vector<Event> running_;                   // the runner's: the batch it works through
};

}  // namespace platform::details
