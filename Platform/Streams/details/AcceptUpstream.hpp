// Shared piece of every stage that holds one upstream subscription at a time (the forwarding
// operators, catch, debounce, prepend, receive(on:), subscribe(on:), share, sink): taking an
// arriving subscription, or cancelling it when the stage has one already or has ended.
//
//   acceptUpstream(mutex, subscription, take)  runs take() under `mutex`; take() stores the
//          subscription and returns true, or returns false when the stage cannot take it. A
//          refused subscription is cancelled after the lock is released (its cancel may call
//          back into the stage). Returns what take() returned.
//
// take() may move the subscription out only when it takes it. Cost: the lock, once per
// subscription; nothing on the per-value path.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Subscription.hpp"

namespace platform::details {

// The analysis cannot tie `mutex` to the member take() names, so it is off here; each take()
// is declared TARVO_REQUIRES(that member) and checked in its own body.
template <typename Take>
bool acceptUpstream(Mutex& mutex, std::shared_ptr<Subscription>& subscription, Take&& take)
    TARVO_NO_THREAD_SAFETY_ANALYSIS {
  {
    MutexLock lock(mutex);
    if (std::forward<Take>(take)()) return true;
  }
  subscription->cancel();
  return false;
}

}  // namespace platform::details
