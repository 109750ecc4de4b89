// TestScheduler: a scheduler on virtual time, so that tests never sleep.
//
// Scheduled work waits until the test moves time on. advance(by) runs, in order of (due
// time, submission order), all work due up to now()+by, including work that the work itself
// schedules while it is due; then now() is the new time. run() advances until nothing is
// left. Work runs on the thread that calls advance or run.
//
//   state \ operation   schedule(a)          schedule(t, a)          advance(by) / run()
//   idle                queued, due now()    queued, due max(t,now)  runs due work in order
//   advancing           queued; runs in this advance if due          (not re-entrant: ignored)
//
// A handle: copies share one clock and queue. Time starts at zero. Work that never runs keeps
// what it captured (often a stream stage that holds this scheduler): end a test with run().
// Thread safety: schedule() from any thread; advance and run from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "Streams/Scheduler.hpp"

namespace platform {

struct VirtualClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<VirtualClock>;
  static constexpr bool is_steady = true;
};

class TestScheduler {
 public:
  using Time = VirtualClock::time_point;

  TestScheduler();

  [[nodiscard]] Time now() const;
  void schedule(SchedulerAction action) const;
  void schedule(Time after, SchedulerAction action) const;

  // Moves time on by `interval` (zero: runs what is due now), running due work in order.
  void advance(std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero()) const;
  // Moves time on until no work is left.
  void run() const;
  // How many actions wait.
  [[nodiscard]] std::size_t pendingCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
