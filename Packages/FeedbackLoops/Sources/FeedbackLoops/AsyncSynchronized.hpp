// AsyncSynchronized<State>: one value changed by mutations that run strictly one after another,
// in submission order, never under a lock and without any caller waiting for another's work.
//
// Unlike a mutex-guarded value, a caller that finds work in progress does not wait: it leaves
// its mutation in the queue and returns, and the thread already draining runs it (serialise by
// draining). Unlike a serial queue there is no thread of its own: mutations run on the thread
// of the caller that found the queue empty, inside that caller's perform().
//
//   state \ perform(m)   what runs inline                       returns
//   idle                 m, then everything queued meanwhile    once the queue is empty again
//   draining             nothing: m is queued behind the rest   at once
//
// Ordering: m1 runs before m2 when m1's perform joined the queue first (its length counted m1
// first), whichever threads called; a mutation that calls perform on the same object queues the
// new one, which runs after it (and after everything queued before), on the same thread, before
// the outer perform returns.
// A caller cannot tell on return whether its mutation has run: work that depends on a mutation's
// effect belongs inside a mutation. No accessor to the state exists. The draining caller runs
// other threads' mutations without bound: while they keep queuing, its perform does not return.
//
// Work that throws: mutations must not throw. A mutation that throws ends the process with a
// message (std::terminate), since the mutations queued behind it could never run.
// Thread safety: perform from any thread; the lock guards the queue of waiting mutations only,
// for one append or one removal at a time. Destruction must not race with perform; queued
// mutations do not keep the object alive (its owner does).
// Cost: the queue's length (the running mutation and those waiting) is one atomic word beside
// the lock. A perform on an idle object takes the drain with one compare-and-swap and lets go
// with another, without the lock; the lock is taken only to queue a mutation behind a running
// one and, by the draining thread, to take the next one out. A mutation run at once is called
// as given; one that waits is stored in a std::function in a ring of slots (no allocation for
// small captures; the ring doubles when full and never shrinks).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "Core/ThrowingWork.hpp"
#include "Locks/Locking.hpp"

namespace FeedbackLoops {

template <typename State>
class AsyncSynchronized {
 public:
  using Mutation = std::function<void(State&)>;

  explicit AsyncSynchronized(State initial) : state_(std::move(initial)) {}
  AsyncSynchronized(const AsyncSynchronized&) = delete;
  AsyncSynchronized& operator=(const AsyncSynchronized&) = delete;

  // Runs `mutation` (a function object taking State&) now if no drain is in progress, and then
  // whatever others queue meanwhile; otherwise queues it for the draining thread and returns.
  // If storing a mutation that must wait fails (its copy throws, or memory runs out), perform
  // throws that exception and nothing is queued: the object stays as it was.
  template <typename F>
    requires std::is_invocable_v<F&, State&>
  void perform(F&& mutation) {
    switch (enqueue<F>(mutation)) {
      case Entry::queued:
        return;
      case Entry::drainsGiven:
        run(mutation);
        break;
      case Entry::drainsStored: {
        Mutation stored = takeStored();
        run(stored);
        break;
      }
    }
    for (Mutation next; dequeue(next);) run(next);
  }

 private:
  enum class Entry {
    queued,        // another thread drains: the mutation waits in the ring
    drainsGiven,   // the queue was empty: the caller drains, starting with its mutation as given
    drainsStored,  // the drain ended while the mutation was stored: the caller drains, starting with it
  };

  // Appends the mutation and says who runs it. The caller that finds the queue empty drains and
  // runs its own mutation as given (counted, never stored). F is perform's own forwarding type:
  // a mutation the caller still names is copied into the ring, not moved.
  template <typename F>
  Entry enqueue(std::remove_reference_t<F>& mutation) {
    std::size_t length = 0;
    if (length_.load(std::memory_order_relaxed) == 0 &&
        length_.compare_exchange_strong(length, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return Entry::drainsGiven;
    }
    platform::ScopedLock lock(lock_);
    // Stored before it is counted, so that a copy or a growth that throws leaves no counted
    // slot unfilled; counted under the lock, so that the draining thread, which needs the lock
    // to take a mutation out, finds in the ring every mutation it counts.
    if (waiting_ == slots_.size()) grow();  // also when no ring exists yet
    slots_[(front_ + waiting_) & (slots_.size() - 1)] = Mutation(std::forward<F>(mutation));
    ++waiting_;
    // Counting from 0 means the drain ended meanwhile: this caller drains, and its mutation is
    // the only one in the ring.
    if (length_.fetch_add(1, std::memory_order_acq_rel) == 0) return Entry::drainsStored;
    return Entry::queued;
  }

  // The mutation stored by a caller that then found the drain ended: the only one in the ring.
  Mutation takeStored() {
    platform::ScopedLock lock(lock_);
    Mutation stored = std::exchange(slots_[front_], nullptr);
    front_ = (front_ + 1) & (slots_.size() - 1);
    --waiting_;
    return stored;
  }

  // The mutation that ran has finished: moves the next one into `next` and returns true, or,
  // when none waits, ends the drain and returns false.
  bool dequeue(Mutation& next) {
    std::size_t length = 1;
    if (length_.load(std::memory_order_relaxed) == 1 &&
        length_.compare_exchange_strong(length, 0, std::memory_order_release, std::memory_order_relaxed)) {
      return false;
    }
    platform::ScopedLock lock(lock_);
    next = std::exchange(slots_[front_], nullptr);
    front_ = (front_ + 1) & (slots_.size() - 1);
    --waiting_;
    length_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

  void grow() TARVO_REQUIRES(lock_) {
    const std::size_t size = slots_.size();
    std::vector<Mutation> larger(size == 0 ? 8 : size * 2);
    for (std::size_t index = 0; index < waiting_; ++index) {
      larger[index] = std::move(slots_[(front_ + index) & (size - 1)]);
    }
    slots_ = std::move(larger);
    front_ = 0;
  }

  template <typename F>
  void run(F& mutation) noexcept {
    platform::runWork("AsyncSynchronized", [&] { mutation(state_); });
  }

  // The running mutation and those waiting: non-zero exactly while a thread drains. The state
  // passes from one draining thread to the next through its 1 -> 0 (release) and 0 -> 1 (acquire).
  // On one cache line with the lock: contended callers touch both.
  alignas(64) std::atomic<std::size_t> length_{0};
  platform::RecursiveLock lock_;
  std::vector<Mutation> slots_ TARVO_GUARDED_BY(lock_);  // a ring, its size a power of two (or none)
  std::size_t front_ TARVO_GUARDED_BY(lock_) = 0;  // the slot of the oldest waiting mutation
  std::size_t waiting_ TARVO_GUARDED_BY(lock_) = 0;  // the mutations in the ring
  State state_;                  // touched only by the draining thread, inside mutations
};

}  // namespace FeedbackLoops
