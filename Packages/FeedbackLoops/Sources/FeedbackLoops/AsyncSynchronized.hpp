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
// Ordering: m1 runs before m2 when m1's perform took the queue's lock first, whichever threads
// called; a mutation that calls perform on the same object queues the new one, which runs after
// it (and after everything queued before), on the same thread, before the outer perform returns.
// A caller cannot tell on return whether its mutation has run: work that depends on a mutation's
// effect belongs inside a mutation. No accessor to the state exists.
//
// Mutations must not throw: a throwing mutation stops the process (std::terminate), since the
// queue behind it could never drain again.
// Thread safety: perform from any thread; the lock guards the queue only, for one append or one
// removal at a time. Destruction must not race with perform; queued mutations do not keep the
// object alive (its owner does).
// Cost: per perform two lock/unlock pairs of the recursive lock. A mutation run at once is
// called as given; one that waits is stored in a std::function in a ring of slots (no allocation
// for small captures; the ring doubles when full and never shrinks).
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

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
  template <typename F>
    requires std::is_invocable_v<F&, State&>
  void perform(F&& mutation) {
    if (!enqueue(mutation)) return;
    run(mutation);
    for (Mutation next; dequeue(next);) run(next);
  }

 private:
  // Under the lock: appends the mutation; returns true when the queue was empty, and the caller
  // is the draining thread. Its slot is the front one, left empty: the caller runs its own.
  template <typename F>
  bool enqueue(F& mutation) {
    std::lock_guard lock(lock_);
    if (count_ == 0) {
      count_ = 1;
      return true;
    }
    if (count_ >= slots_.size()) grow();  // also when no ring exists yet
    slots_[(front_ + count_) & (slots_.size() - 1)] = Mutation(std::forward<F>(mutation));
    ++count_;
    return false;
  }

  // Under the lock: removes the front slot (the mutation that has just finished); moves the next
  // one into `next` and returns true, or returns false when the queue is now empty.
  bool dequeue(Mutation& next) {
    std::lock_guard lock(lock_);
    if (--count_ == 0) return false;
    front_ = (front_ + 1) & (slots_.size() - 1);
    next = std::exchange(slots_[front_], nullptr);
    return true;
  }

  void grow() {
    const std::size_t size = slots_.size();
    std::vector<Mutation> larger(size == 0 ? 8 : size * 2);
    for (std::size_t index = 0; size != 0 && index < count_; ++index) {
      larger[index] = std::move(slots_[(front_ + index) & (size - 1)]);
    }
    slots_ = std::move(larger);
    front_ = 0;
  }

  template <typename F>
  void run(F& mutation) noexcept {
    mutation(state_);
  }

  platform::RecursiveLock lock_;
  std::vector<Mutation> slots_;  // guarded by lock_: a ring, its size a power of two (or none)
  std::size_t front_ = 0;        // guarded by lock_: the slot of the running mutation
  std::size_t count_ = 0;        // guarded by lock_: the running mutation and those waiting
  State state_;                  // touched only by the draining thread, inside mutations
};

}  // namespace FeedbackLoops
