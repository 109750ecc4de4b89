// The settings store's lock: a recursive lock whose holds can be seen without taking it.
//
//   StoreLock     a platform::Locking over a platform::RecursiveLock that counts its outermost
//                 holds: sequence() is odd while a thread holds the lock and grows by two with
//                 each hold. A reader that finds the same even sequence before and after it
//                 read some atomics saw them while nobody held the lock, exactly as if it had
//                 held the lock itself at that moment (a sequence lock over the recursive
//                 lock); on an odd or changed sequence it takes the lock instead.
//
// Costs: a hold adds two plain stores to the recursive lock's own; reading the sequence is a
// load. Thread safety: safe from any thread; lock() and unlock() as a recursive lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Locks/Locking.hpp"

namespace TarvoSettings {

class StoreLock final : public platform::Locking {
 public:
  void lock() TARVO_ACQUIRE() TARVO_ACQUIRE(lock_) override {
    lock_.lock();
    if (depth_++ == 0) {
      sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_release);  // odd before anything the holder writes
    }
  }

  void unlock() TARVO_RELEASE() TARVO_RELEASE(lock_) override {
    if (--depth_ == 0) sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    lock_.unlock();
  }

  // Before the reads: acquire. After them, sequenceAfterReads() compares.
  [[nodiscard]] std::uint64_t sequence() const noexcept { return sequence_.load(std::memory_order_acquire); }
  [[nodiscard]] std::uint64_t sequenceAfterReads() const noexcept {
    std::atomic_thread_fence(std::memory_order_acquire);
    return sequence_.load(std::memory_order_relaxed);
  }

 private:
  platform::RecursiveLock lock_;
  std::uint64_t depth_ TARVO_GUARDED_BY(lock_) = 0;
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace TarvoSettings
