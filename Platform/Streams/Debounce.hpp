// debounce(interval, scheduler): a value goes out only when `interval` has passed on the
// scheduler without a newer one; a newer value replaces the waiting one and restarts the
// timer. The upstream is asked for unlimited demand; a value whose timer fires while the
// downstream has no demand is dropped. On upstream completion a waiting value is dropped and
// the completion is scheduled on the scheduler.
//
// Marble (interval 10, times in ms): 1@0 2@5 3@30 |@32   becomes   2@15 |@32 (3 was waiting: dropped)
// Cost: one allocation per subscription; per value one scheduled timer action (timers of
// replaced values still fire and do nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/Scheduler.hpp"
#include "Streams/details/AcceptUpstream.hpp"

namespace platform {

namespace details {

// Depends on the values' types and the scheduler, not on the upstream: one class serves every
// upstream chain of the same types.
template <typename Output, typename Failure, typename SchedulerType>
class DebounceStage final : public Subscriber<Output, Failure>,
                            public Subscription,
                            public std::enable_shared_from_this<DebounceStage<Output, Failure, SchedulerType>> {
 public:
  DebounceStage(SubscriberPointer<Output, Failure> downstream, std::chrono::nanoseconds interval, SchedulerType scheduler)
      : downstream_(std::move(downstream)), interval_(interval), scheduler_(std::move(scheduler)) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    if (!acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
          if (upstream_ || ended_) return false;
          upstream_ = subscription;
          return true;
        })) {
      return;
    }
    downstream_->receiveSubscription(this->shared_from_this());
    subscription->request(Demand::unlimited());
  }
  Demand receiveValue(const Output& value) override {
    std::uint64_t generation;
    {
      MutexLock lock(mutex_);
      if (ended_) return Demand::none();
      waiting_ = value;
      generation = ++generation_;
    }
    std::weak_ptr<DebounceStage> weakSelf = this->shared_from_this();
    scheduler_.schedule(scheduler_.now() + interval_, [weakSelf, generation] {
      if (auto self = weakSelf.lock()) self->fire(generation);
    });
    return Demand::none();
  }
  void receiveCompletion(const Completion<Failure>& completion) override {
    {
      MutexLock lock(mutex_);
      if (ended_ || completing_) return;
      completing_ = true;
      waiting_.reset();
      ++generation_;
      upstream_.reset();
    }
    scheduler_.schedule([self = this->shared_from_this(), completion] {
      {
        MutexLock lock(self->mutex_);
        if (self->ended_) return;
        self->ended_ = true;
      }
      self->downstream_->receiveCompletion(completion);
    });
  }
  void request(Demand demand) override {
    MutexLock lock(mutex_);
    if (!ended_) demand_ += demand;
  }
  void cancel() override {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      if (ended_) return;
      ended_ = true;
      waiting_.reset();
      upstream = std::move(upstream_);
    }
    if (upstream) upstream->cancel();
  }
  [[nodiscard]] std::string description() const override { return "Debounce"; }

 private:
  void fire(std::uint64_t generation) {
    std::optional<Output> value;
    {
      MutexLock lock(mutex_);
      if (ended_ || generation != generation_ || !waiting_) return;
      value = std::move(waiting_);
      waiting_.reset();
      if (demand_.isNone()) return;
      demand_.consumeOne();
    }
    const Demand more = downstream_->receiveValue(*value);
    MutexLock lock(mutex_);
    if (!ended_) demand_ += more;
  }

  const SubscriberPointer<Output, Failure> downstream_;
  const std::chrono::nanoseconds interval_;
  const SchedulerType scheduler_;
  Mutex mutex_;
  std::shared_ptr<Subscription> upstream_ TARVO_GUARDED_BY(mutex_);
  std::optional<Output> waiting_ TARVO_GUARDED_BY(mutex_);
  std::uint64_t generation_ TARVO_GUARDED_BY(mutex_) = 0;
  Demand demand_ TARVO_GUARDED_BY(mutex_) = Demand::none();
  bool completing_ TARVO_GUARDED_BY(mutex_) = false;
  bool ended_ TARVO_GUARDED_BY(mutex_) = false;
};

template <typename Upstream, typename SchedulerType>
class DebouncePublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  DebouncePublisher(Upstream upstream, std::chrono::nanoseconds interval, SchedulerType scheduler)
      : upstream_(std::move(upstream)), interval_(interval), scheduler_(std::move(scheduler)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    using Stage = DebounceStage<Output, Failure, SchedulerType>;
    upstream_.subscribe(std::make_shared<Stage>(std::move(subscriber), interval_, scheduler_));
  }

 private:
  Upstream upstream_;
  std::chrono::nanoseconds interval_;
  SchedulerType scheduler_;
};

template <typename SchedulerType>
struct DebounceOperator {
  std::chrono::nanoseconds interval;
  SchedulerType scheduler;
  template <Publisher P>
  auto operator()(P upstream) const {
    return DebouncePublisher<P, SchedulerType>(std::move(upstream), interval, scheduler);
  }
};

}  // namespace details

template <Scheduler SchedulerType>
[[nodiscard]] details::DebounceOperator<SchedulerType> debounce(std::chrono::nanoseconds interval, SchedulerType scheduler) {
  return {interval, std::move(scheduler)};
}

}  // namespace platform
