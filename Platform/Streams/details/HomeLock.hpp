// HomeLock: a lock for short critical sections that one thread enters often and others
// rarely (a subject's latest value: written by every send, read by value() now and then).
//
// The first thread to lock it becomes its home: it locks and unlocks with plain stores and
// loads, no read-modify-write and no fence (the hand-shake is Drain's, with the process-wide
// barrier on the other side). The first time another thread locks it, that thread revokes the
// home for good: one process-wide barrier, and, if the home thread is inside its critical
// section right then, a sleep until it leaves it. From then on everyone takes the mutex.
// Without membarrier there is no home: always the mutex.
//
// Not recursive; unlocked by the thread that locked it. Critical sections must be short and
// call out to nothing: a revoking thread sleeps for the one in progress.
// Thread safety: lock() and unlock() from any thread, as with a mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Streams/details/Drain.hpp"

namespace platform::details {

class HomeLock {
 public:
  HomeLock() = default;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

  [[gnu::always_inline]] void lock() {
    const std::uintptr_t self = currentThreadMark();
    if (home_.load(std::memory_order_relaxed) == self) {
      // The other side of this hand-shake is revoke(): either it sees homeHeld_ set, or this
      // thread sees the home revoked.
      homeHeld_.store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (home_.load(std::memory_order_relaxed) == self) {
        heldAsHome_ = true;
        return;
      }
      releaseHome();  // revoked meanwhile: lock as anyone does
    }
    lockShared(self);
  }

  [[gnu::always_inline]] void unlock() {
    if (heldAsHome_) {
      releaseHome();
      return;
    }
    mutex_.unlock();
  }

  // A scoped hold, inlined where std::lock_guard's constructor may not be (hot paths).
  class [[nodiscard]] Hold {
   public:
    [[gnu::always_inline]] explicit Hold(HomeLock& lock) : lock_(lock) { lock_.lock(); }
    [[gnu::always_inline]] ~Hold() { lock_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    HomeLock& lock_;
  };

 private:
  static constexpr std::uintptr_t unclaimed = 0;
  static constexpr std::uintptr_t revoked = 1;

  [[gnu::always_inline]] void releaseHome() {
    homeHeld_.store(0, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A revoking thread may sleep until the home leaves its critical section.
    if (home_.load(std::memory_order_relaxed) == revoked) homeHeld_.notify_all();
  }

  [[gnu::noinline]] void lockShared(std::uintptr_t self) {
    std::uintptr_t home = home_.load(std::memory_order_relaxed);
    if (home == unclaimed && asymmetricBarriers() &&
        home_.compare_exchange_strong(home, self, std::memory_order_relaxed)) {
      lock();  // claimed: this thread's locks cost no read-modify-write from now on
      return;
    }
    mutex_.lock();
    if (home_.load(std::memory_order_relaxed) != revoked) {
      // Unclaimed (no membarrier) or another thread's home: revoke it. After the barrier a
      // critical section of the home in progress is visible as homeHeld_, and the home sees the
      // revocation on its next lock.
      home_.store(revoked, std::memory_order_relaxed);
      heavyBarrier();
      while (homeHeld_.load(std::memory_order_acquire) != 0) homeHeld_.wait(1, std::memory_order_acquire);
    }
    heldAsHome_ = false;
  }

  std::atomic<std::uintptr_t> home_{unclaimed};  // the home thread's mark, unclaimed or revoked
  std::atomic<std::uint32_t> homeHeld_{0};       // 1 while the home holds the lock; written by it only
  bool heldAsHome_ = false;                      // the holder's: how it locked
  std::mutex mutex_;
};

}  // namespace platform::details
