// Schedulers over the dispatch layer.
//
//   DispatchQueueScheduler  a serial queue's scheduler: every action is posted to the queue
//                           (never run inside the call); delayed actions use the queue's
//                           timers. DispatchQueueScheduler::main() is the main queue's own
//                           scheduler: it always posts, also when called on the main thread.
//   MainThreadScheduler     runs an action at once when called on the main queue, otherwise
//                           posts it to the main queue; delayed actions always go through
//                           the main queue's clock. MainThreadScheduler::shared() is the one
//                           instance everybody uses.
//
// Ordering: actions posted from one thread run in posting order; an action that
// MainThreadScheduler runs inline runs before anything still queued (receiveOn keeps its own
// events in the order they arrived all the same).
// Thread safety: both are stateless handles; every member is safe from any thread. The queue
// must outlive the scheduler handles made from it.
#pragma once

#include <chrono>

#include "Dispatch/DispatchQueue.hpp"
#include "Streams/Scheduler.hpp"

namespace platform {

class DispatchQueueScheduler {
 public:
  using Time = DispatchQueue::Clock::time_point;

  explicit DispatchQueueScheduler(DispatchQueue& queue) : queue_(&queue) {}
  [[nodiscard]] static DispatchQueueScheduler main() { return DispatchQueueScheduler(DispatchQueue::main()); }

  [[nodiscard]] Time now() const { return DispatchQueue::Clock::now(); }
  void schedule(SchedulerAction action) const { queue_->async(std::move(action)); }
  void schedule(Time after, SchedulerAction action) const;
  [[nodiscard]] DispatchQueue& queue() const { return *queue_; }

 private:
  DispatchQueue* queue_;
};

class MainThreadScheduler {
 public:
  using Time = DispatchQueue::Clock::time_point;

  [[nodiscard]] static MainThreadScheduler shared() { return {}; }

  [[nodiscard]] Time now() const { return DispatchQueue::Clock::now(); }
  void schedule(SchedulerAction action) const;
  void schedule(Time after, SchedulerAction action) const;
};

}  // namespace platform
