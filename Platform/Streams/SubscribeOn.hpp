// subscribeOn(scheduler): the subscription to the upstream, and each later request and
// cancel, are scheduled on the scheduler; values and the completion pass through on whatever
// thread sends them.
//
// Marble: --1--2--|   subscribeOn(s)   --1--2--|   (the upstream subscribed on s)
// Cost: one allocation per subscription; one scheduled action per subscribe, request and
// cancel; values pass straight through (one atomic load, no lock).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/Scheduler.hpp"
#include "Streams/details/AcceptUpstream.hpp"

namespace platform {

namespace details {

// Depends on the values' types and the scheduler, not on the upstream: one class serves every
// upstream chain of the same types.
template <typename Output, typename Failure, typename SchedulerType>
class SubscribeOnStage final : public Subscriber<Output, Failure>,
                               public Subscription,
                               public std::enable_shared_from_this<SubscribeOnStage<Output, Failure, SchedulerType>> {
 public:
  SubscribeOnStage(SubscriberPointer<Output, Failure> downstream, SchedulerType scheduler)
      : downstream_(std::move(downstream)), scheduler_(std::move(scheduler)) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    if (!acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
          if (state_ != State::awaiting) return false;
          upstream_ = std::move(subscription);
          state_ = State::subscribed;
          return true;
        })) {
      return;
    }
    downstream_->receiveSubscription(this->shared_from_this());
  }
  Demand receiveValue(const Output& value) override {
    if (state_.load(std::memory_order_acquire) != State::subscribed) return Demand::none();
    return downstream_->receiveValue(value);
  }
  void receiveCompletion(const Completion<Failure>& completion) override {
    {
      MutexLock lock(mutex_);
      if (state_ != State::subscribed) return;
      state_ = State::ended;
      upstream_.reset();
    }
    downstream_->receiveCompletion(completion);
  }
  void request(Demand demand) override {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      if (state_ != State::subscribed) return;
      upstream = upstream_;
    }
    scheduler_.schedule([upstream, demand] { upstream->request(demand); });
  }
  void cancel() override {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      if (state_ == State::ended) return;
      state_ = State::ended;
      upstream = std::move(upstream_);
    }
    if (upstream) scheduler_.schedule([upstream] { upstream->cancel(); });
  }
  [[nodiscard]] std::string description() const override { return "SubscribeOn"; }

 private:
  enum class State { awaiting, subscribed, ended };
  const SubscriberPointer<Output, Failure> downstream_;
  const SchedulerType scheduler_;
  Mutex mutex_;
  std::shared_ptr<Subscription> upstream_ TARVO_GUARDED_BY(mutex_);
  std::atomic<State> state_{State::awaiting};  // written under mutex_; values read it without
};

template <typename Upstream, typename SchedulerType>
class SubscribeOnPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  SubscribeOnPublisher(Upstream upstream, SchedulerType scheduler) : upstream_(std::move(upstream)), scheduler_(std::move(scheduler)) {}

  // The publisher the stage was applied to.
  [[nodiscard]] const Upstream& upstream() const { return upstream_; }

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    using Stage = SubscribeOnStage<Output, Failure, SchedulerType>;
    auto inner = std::make_shared<Stage>(std::move(subscriber), scheduler_);
    scheduler_.schedule([upstream = upstream_, inner] { upstream.subscribe(inner); });
  }

 private:
  Upstream upstream_;
  SchedulerType scheduler_;
};

template <typename SchedulerType>
struct SubscribeOnOperator {
  SchedulerType scheduler;
  template <Publisher P>
  auto operator()(P upstream) const {
    return SubscribeOnPublisher<P, SchedulerType>(std::move(upstream), scheduler);
  }
};

}  // namespace details

template <Scheduler SchedulerType>
[[nodiscard]] details::SubscribeOnOperator<SchedulerType> subscribeOn(SchedulerType scheduler) {
  return {std::move(scheduler)};
}

}  // namespace platform
