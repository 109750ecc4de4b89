// receiveOn(scheduler): the downstream receives its subscription, each value and the
// completion through the scheduler, one scheduled action each, in order. Requests and cancel
// go to the upstream directly. After cancel, scheduled events that have not run are dropped.
//
// Marble: --1--2--|   receiveOn(s)   the same, each event later, on s
// Cost: one allocation per subscription; per event one scheduled action holding a copy of
// the value. Demand the downstream returns for a value is requested from the upstream.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Streams/Publisher.hpp"
#include "Streams/Scheduler.hpp"

namespace platform {

namespace details {

template <typename Upstream, typename SchedulerType>
class ReceiveOnPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  ReceiveOnPublisher(Upstream upstream, SchedulerType scheduler) : upstream_(std::move(upstream)), scheduler_(std::move(scheduler)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    upstream_.subscribe(std::make_shared<Inner>(std::move(subscriber), scheduler_));
  }

 private:
  class Inner final : public Subscriber<Output, Failure>, public Subscription, public std::enable_shared_from_this<Inner> {
   public:
    Inner(SubscriberPointer<Output, Failure> downstream, SchedulerType scheduler)
        : downstream_(std::move(downstream)), scheduler_(std::move(scheduler)) {}

    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
      {
        std::unique_lock lock(mutex_);
        if (upstream_ || cancelled_.load()) {
          lock.unlock();  // never call out under the lock
          subscription->cancel();
          return;
        }
        upstream_ = std::move(subscription);
      }
      scheduler_.schedule([self = this->shared_from_this()] {
        if (!self->cancelled_.load()) self->downstream_->receiveSubscription(self);
      });
    }
    Demand receiveValue(const Output& value) override {
      scheduler_.schedule([self = this->shared_from_this(), value] {
        if (self->cancelled_.load()) return;
        const Demand more = self->downstream_->receiveValue(value);
        if (!more.isNone()) self->request(more);
      });
      return Demand::none();
    }
    void receiveCompletion(const Completion<Failure>& completion) override {
      scheduler_.schedule([self = this->shared_from_this(), completion] {
        if (self->cancelled_.exchange(true)) return;
        {
          std::lock_guard lock(self->mutex_);
          self->upstream_.reset();
        }
        self->downstream_->receiveCompletion(completion);
      });
    }
    void request(Demand demand) override {
      std::shared_ptr<Subscription> upstream;
      {
        std::lock_guard lock(mutex_);
        upstream = upstream_;
      }
      if (upstream && !cancelled_.load()) upstream->request(demand);
    }
    void cancel() override {
      std::shared_ptr<Subscription> upstream;
      {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true)) return;
        upstream = std::move(upstream_);
      }
      if (upstream) upstream->cancel();
    }
    [[nodiscard]] std::string description() const override { return "ReceiveOn"; }

   private:
    const SubscriberPointer<Output, Failure> downstream_;
    const SchedulerType scheduler_;
    std::mutex mutex_;
    std::shared_ptr<Subscription> upstream_;  // guarded by mutex_
    std::atomic<bool> cancelled_{false};
  };

  Upstream upstream_;
  SchedulerType scheduler_;
};

template <typename SchedulerType>
struct ReceiveOnOperator {
  SchedulerType scheduler;
  template <Publisher P>
  auto operator()(P upstream) const {
    return ReceiveOnPublisher<P, SchedulerType>(std::move(upstream), scheduler);
  }
};

}  // namespace details

template <Scheduler SchedulerType>
[[nodiscard]] details::ReceiveOnOperator<SchedulerType> receiveOn(SchedulerType scheduler) {
  return {std::move(scheduler)};
}

}  // namespace platform
