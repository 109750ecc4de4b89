// Schedulers: where and when stream work runs.
//
//   Scheduler<S>        a concept: a cheap copyable handle with a Time type (a
//                       std::chrono::time_point), now(), schedule(action) and
//                       schedule(after, action). Intervals are std::chrono durations.
//   ImmediateScheduler  runs every action at once, inside the call, also delayed ones.
//   RunsActionsInline<S>  a concept: S says (runsActionsInline = true) that it runs every
//                       action inside schedule(), on the calling thread; stages may then do the
//                       work directly instead of wrapping it in an action.
//
// The other schedulers have their own headers: DispatchQueueScheduler (a serial queue, the
// main queue), MainThreadScheduler (at once when on the main queue, else posted to it),
// TestScheduler (virtual time for tests).
#pragma once

#include <chrono>
#include <concepts>
#include <functional>

namespace platform {

using SchedulerAction = std::function<void()>;

template <typename S>
concept Scheduler = std::copy_constructible<S> && requires(const S& scheduler, SchedulerAction action,
                                                           typename S::Time time) {
  { scheduler.now() } -> std::same_as<typename S::Time>;
  scheduler.schedule(action);
  scheduler.schedule(time, action);
  { time + std::chrono::nanoseconds(1) } -> std::convertible_to<typename S::Time>;
};

template <typename S>
concept RunsActionsInline = Scheduler<S> && requires {
  requires S::runsActionsInline;
};

class ImmediateScheduler {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr bool runsActionsInline = true;
  [[nodiscard]] Time now() const { return std::chrono::steady_clock::now(); }
  // Runs the action inside the call.
  void schedule(const SchedulerAction& action) const { action(); }
  // Runs the action inside the call; the time is not waited for.
  void schedule(Time, const SchedulerAction& action) const { action(); }
};

}  // namespace platform
