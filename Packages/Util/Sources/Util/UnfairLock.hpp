// The cheapest non-recursive lock, and a guard that runs a block until it once succeeds.
//
//   UnfairLock  mutual exclusion over one 32-bit word held inside the object (C++20 atomic
//               wait/notify, no kernel object, no allocation when locking). Unlike std::mutex
//               its performLocked passes the body's value and exception through and always
//               unlocks. Not recursive: the owner must not lock again, and only the owner
//               unlocks; both are the caller's duty and are not checked. No fairness.
//   Once        runs a block until one run completes without throwing; it takes no lock and
//               no atomic operation, so unlike std::call_once a shared Once needs its callers
//               to serialise run() themselves (for example under an UnfairLock).
//
// Thread safety: UnfairLock: shared object: safe, that is its purpose. Once: distinct objects:
// safe; shared object: unsafe without outside serialisation.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <utility>

namespace Util {

class UnfairLock {
 public:
  UnfairLock() = default;
  UnfairLock(const UnfairLock&) = delete;
  UnfairLock& operator=(const UnfairLock&) = delete;
  virtual ~UnfairLock() = default;

  // Returns once the calling thread owns the lock.
  virtual void lock() {
    std::uint32_t state = unlocked;
    if (unfairLock.compare_exchange_strong(state, locked, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    lockContended(state);
  }

  // Releases the lock that the calling thread owns.
  virtual void unlock() {
    if (unfairLock.exchange(unlocked, std::memory_order_release) == lockedWithWaiters) unfairLock.notify_one();
  }

  // Runs the body while holding the lock and returns its value (no copy: a returned prvalue
  // is built in place). The lock is released whether the body returns or throws; an
  // exception reaches the caller unchanged.
  template <std::invocable Body>
  decltype(auto) performLocked(Body&& body) {
    lock();
    struct Unlock {
      UnfairLock& owner;
      ~Unlock() { owner.unlock(); }
    } unlockAtExit{*this};
    return std::invoke(std::forward<Body>(body));
  }

 private:
  static constexpr std::uint32_t unlocked = 0;
  static constexpr std::uint32_t locked = 1;
  static constexpr std::uint32_t lockedWithWaiters = 2;

  void lockContended(std::uint32_t state) {
    // A short spin catches the common case of a holder that is about to release.
    for (int spin = 0; spin < 64 && state != unlocked; ++spin) {
      state = unfairLock.load(std::memory_order_relaxed);
    }
    if (state == unlocked) {
      if (unfairLock.compare_exchange_strong(state, locked, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
    }
    // Marking the word "with waiters" makes the releasing thread notify; whoever swaps it out
    // of the unlocked state owns the lock (conservatively still marked with waiters).
    while (unfairLock.exchange(lockedWithWaiters, std::memory_order_acquire) != unlocked) {
      unfairLock.wait(lockedWithWaiters, std::memory_order_relaxed);
    }
  }

  std::atomic<std::uint32_t> unfairLock{unlocked};
};

class Once {
 public:
  Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  virtual ~Once() = default;

  // Runs the block unless a run has already completed; a block that throws leaves the guard
  // not yet run and the exception reaches the caller unchanged.
  virtual void run(const std::function<void()>& block) {
    if (already) return;
    block();
    already = true;
  }

 private:
  bool already = false;
};

}  // namespace Util
