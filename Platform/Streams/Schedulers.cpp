/*
 * Implements the delayed and main-thread dispatch of DispatchQueueScheduler and
 * MainThreadScheduler, and the virtual-time TestScheduler. TestScheduler copies share one State
 * through a shared_ptr; schedule() inserts items into a multiset ordered by due time and then
 * submission sequence, and advance() and run() drain it through runUntil, which differ only in the
 * limit they pass.
 */
#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "Locks/ThreadSafety.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/TestScheduler.hpp"

namespace platform {

namespace {

std::chrono::nanoseconds delayUntil(DispatchQueue::Clock::time_point due) {
  // Clamps past due times to zero: a due time 5 ms ago gives 0 ns, so asyncAfter is never handed a
  // negative delay.
  return std::max(std::chrono::nanoseconds::zero(),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(due - DispatchQueue::Clock::now()));
}

}  // namespace

void DispatchQueueScheduler::schedule(Time after, SchedulerAction action) const {
  queue_->asyncAfter(delayUntil(after), std::move(action));
}

void MainThreadScheduler::schedule(SchedulerAction action) const {
  auto& main = DispatchQueue::main();
  // Already on the main queue, the action runs inside this call instead of being posted.
  if (main.isCurrent()) {
    action();
  } else {
    main.async(std::move(action));
  }
}

void MainThreadScheduler::schedule(Time after, SchedulerAction action) const {
  DispatchQueue::main().asyncAfter(delayUntil(after), std::move(action));
}

struct TestScheduler::State {
  struct Item {
    Time due;
    std::uint64_t sequence;
    SchedulerAction action;
  };
  struct Earlier {
    bool operator()(const Item& left, const Item& right) const {
      return std::tie(left.due, left.sequence) < std::tie(right.due, right.sequence);
    }
  };

  Mutex mutex;
  Time now TARVO_GUARDED_BY(mutex){};
  std::uint64_t nextSequence TARVO_GUARDED_BY(mutex) = 0;
  std::multiset<Item, Earlier> items TARVO_GUARDED_BY(mutex);
  bool advancing TARVO_GUARDED_BY(mutex) = false;

  void add(Time due, SchedulerAction action) {
    MutexLock lock(mutex);
    // A due time before the current virtual time is raised to it; the sequence number keeps equal
    // due times in submission order.
    items.insert(Item{std::max(due, now), nextSequence++, std::move(action)});
  }

  // Runs every item due at or before `until`, in order; returns false if re-entered.
  bool runUntil(const std::function<std::optional<Time>(Time nextDue)>& limit) {
    MutexLock lock(mutex);
    // A call from inside a running action finds advancing set and returns false without running
    // anything.
    if (advancing) return false;
    advancing = true;
    while (!items.empty()) {
      auto first = items.begin();
      const auto until = limit(first->due);
      // A null limit or a first item due after the limit stops the loop; later items are due no
      // earlier, so none of them would run.
      if (!until || first->due > *until) break;
      auto node = items.extract(first);
      now = std::max(now, node.value().due);
      // The lock is released while the action runs so it can schedule more work, which locks the
      // mutex in add().
      lock.unlock();
      node.value().action();
      lock.lock();
    }
    advancing = false;
    return true;
  }
};

TestScheduler::TestScheduler() : state_(std::make_shared<State>()) {}

TestScheduler::Time TestScheduler::now() const {
  MutexLock lock(state_->mutex);
  return state_->now;
}

void TestScheduler::schedule(SchedulerAction action) const { state_->add(now(), std::move(action)); }

void TestScheduler::schedule(Time after, SchedulerAction action) const { state_->add(after, std::move(action)); }

void TestScheduler::advance(std::chrono::nanoseconds interval) const {
  const Time target = now() + interval;
  // A re-entered call leaves time where it is.
  if (!state_->runUntil([target](Time) { return std::optional<Time>(target); })) return;
  MutexLock lock(state_->mutex);
  state_->now = std::max(state_->now, target);
}

void TestScheduler::run() const {
  // The limit always accepts the next due time, so the loop ends only when the queue is empty,
  // including work the actions themselves added.
  state_->runUntil([](Time nextDue) { return std::optional<Time>(nextDue); });
}

std::size_t TestScheduler::pendingCount() const {
  MutexLock lock(state_->mutex);
  return state_->items.size();
}

}  // namespace platform
