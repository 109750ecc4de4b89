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
// Cost: per perform two lock/unlock pairs of the recursive lock, one queue slot, and the
// std::function (no allocation for small captures).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "Locks/Locking.hpp"

namespace FeedbackLoops {

template <typename State>
class AsyncSynchronized {
 public:
  using Mutation = std::function<void(State&)>;

  explicit AsyncSynchronized(State initial) : state_(std::move(initial)) {}
  AsyncSynchronized(const AsyncSynchronized&) = delete;
  AsyncSynchronized& operator=(const AsyncSynchronized&) = delete;

  // Runs `mutation` now if no drain is in progress (and then whatever others queue meanwhile),
  // otherwise queues it for the draining thread and returns at once.
  void perform(Mutation mutation) {
    std::optional<Mutation> next = enqueue(std::move(mutation));
    while (next) {
      run(*next);
      next = dequeue();
    }
  }

 private:
  // Appends; returns the mutation itself when the queue was empty (the caller drains).
  std::optional<Mutation> enqueue(Mutation mutation) {
    std::lock_guard lock(lock_);
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(mutation));
    // The front slot stays in the queue while its mutation runs (the queue is non-empty exactly
    // while draining); the draining thread runs its own moved-out copy of it.
    if (wasEmpty) return std::exchange(queue_.front(), nullptr);
    return std::nullopt;
  }

  // Removes the finished front slot; returns the next mutation, or nothing when the queue is empty.
  std::optional<Mutation> dequeue() {
    std::lock_guard lock(lock_);
    queue_.pop_front();
    if (queue_.empty()) return std::nullopt;
    return std::exchange(queue_.front(), nullptr);
  }

  void run(Mutation& mutation) noexcept { mutation(state_); }

  platform::RecursiveLock lock_;
  std::deque<Mutation> queue_;  // guarded by lock_
  State state_;                 // touched only by the draining thread, inside mutations
};

}  // namespace FeedbackLoops
