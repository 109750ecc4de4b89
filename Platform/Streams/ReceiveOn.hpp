// receiveOn(scheduler): the downstream receives its subscription, each value and the
// completion through the scheduler, one scheduled action each. Requests and cancel go to the
// upstream directly. After cancel, scheduled events that have not run are dropped.
//
// Order: the downstream gets the events in the order they arrived, also when the scheduler
// runs an action at once while earlier ones wait in its queue (the main-thread scheduler on
// the main thread): each action delivers the oldest event not yet delivered. Values and the
// completion never overlap, whatever threads the scheduler runs its actions on; a value sent
// from inside the downstream's own receipt of a value waits for that receipt to end. Values the
// downstream asks for while it receives its subscription may arrive inside that call, as from
// any synchronous source.
//
// Marble: --1--2--|   receiveOn(s)   the same, each event later, on s
// On a scheduler that runs every action inline (RunsActionsInline: the immediate scheduler)
// each event would be delivered inside the upstream's call, one at a time as the upstream
// calls, so the stage passes events straight through, as map does: the upstream's serial
// delivery is the stage's.
//
// Cost: one allocation per subscription; per event one scheduled action and one copy of the
// value in the stage's queue; on an inline scheduler one atomic load per event, no lock and no
// copy. Demand the downstream returns for a value is requested from the upstream.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/Scheduler.hpp"
#include "Streams/details/AcceptUpstream.hpp"
#include "Streams/details/Drain.hpp"
#include "Streams/details/Fifo.hpp"
#include "Streams/details/Forwarder.hpp"

namespace platform {

namespace details {

// The stages depend on the values' types and the scheduler, not on the upstream: one class
// each serves every upstream chain of the same types.
template <typename Output, typename Failure>
class ReceiveOnPassingThrough final : public Forwarder<ReceiveOnPassingThrough<Output, Failure>, Output, Output, Failure> {
 public:
  explicit ReceiveOnPassingThrough(SubscriberPointer<Output, Failure> downstream)
      : Forwarder<ReceiveOnPassingThrough, Output, Output, Failure>(std::move(downstream)) {}
  Demand forwardValue(Subscriber<Output, Failure>& downstream, const Output& value) { return downstream.receiveValue(value); }
  [[nodiscard]] std::string description() const override { return "ReceiveOn"; }
};

template <typename Output, typename Failure, typename SchedulerType>
class ReceiveOnStage final : public Subscriber<Output, Failure>,
                             public Subscription,
                             public std::enable_shared_from_this<ReceiveOnStage<Output, Failure, SchedulerType>> {
 public:
  ReceiveOnStage(SubscriberPointer<Output, Failure> downstream, SchedulerType scheduler)
      : downstream_(std::move(downstream)), scheduler_(std::move(scheduler)) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    if (!acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
          if (upstream_ || cancelled_.load()) return false;
          upstream_ = std::move(subscription);
          return true;
        })) {
      return;
    }
    schedule(Subscribed{});
  }
  Demand receiveValue(const Output& value) override {
    schedule(Value{value});
    return Demand::none();
  }
  void receiveCompletion(const Completion<Failure>& completion) override { schedule(Finished{completion}); }
  void request(Demand demand) override {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      upstream = upstream_;
    }
    if (upstream && !cancelled_.load()) upstream->request(demand);
  }
  void cancel() override {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      if (cancelled_.exchange(true)) return;
      upstream = std::move(upstream_);
      waiting_.clear();
    }
    if (upstream) upstream->cancel();
  }
  [[nodiscard]] std::string description() const override { return "ReceiveOn"; }

 private:
  struct Subscribed {};
  struct Value {
    Output value;
  };
  struct Finished {
    Completion<Failure> completion;
  };
  using Event = std::variant<Subscribed, Value, Finished>;

  void schedule(Event event) {
    {
      MutexLock lock(mutex_);
      if (cancelled_.load()) return;
      waiting_.push(std::move(event));
    }
    scheduler_.schedule([self = this->shared_from_this()] { self->deliverOldest(); });
  }

  // One scheduled action: hands the oldest waiting event to delivery. The subscription goes
  // out as a plain call, not as a delivery: values the downstream asks for from inside its
  // receipt of the subscription (a synchronous upstream, an inline scheduler) reach it at
  // once, nested in that receipt, as from any synchronous source.
  void deliverOldest() {
    bool subscribed = false;
    {
      MutexLock lock(mutex_);
      if (waiting_.empty()) return;  // dropped by cancel
      Event event = waiting_.pop();
      subscribed = std::holds_alternative<Subscribed>(event);
      if (!subscribed) drain_.post(std::move(event));
    }
    if (subscribed) {
      if (!cancelled_.load()) downstream_->receiveSubscription(this->shared_from_this());
      return;
    }
    drain_.runQueued([this](Event& event) { deliver(event); });
  }

  // Runs on the delivering thread only.
  void deliver(Event& event) {
    if (cancelled_.load()) return;
    if (auto* value = std::get_if<Value>(&event)) {
      const Demand more = downstream_->receiveValue(value->value);
      if (!more.isNone()) request(more);
    } else {
      if (cancelled_.exchange(true)) return;
      {
        MutexLock lock(mutex_);
        upstream_.reset();
      }
      downstream_->receiveCompletion(std::get<Finished>(event).completion);
    }
  }

  const SubscriberPointer<Output, Failure> downstream_;
  const SchedulerType scheduler_;
  Mutex mutex_;
  std::shared_ptr<Subscription> upstream_ TARVO_GUARDED_BY(mutex_);
  Fifo<Event> waiting_ TARVO_GUARDED_BY(mutex_);  // arrived, not yet handed to delivery
  std::atomic<bool> cancelled_{false};
  Drain<Event> drain_;
};

template <typename Upstream, typename SchedulerType>
class ReceiveOnPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  ReceiveOnPublisher(Upstream upstream, SchedulerType scheduler) : upstream_(std::move(upstream)), scheduler_(std::move(scheduler)) {}

  // The publisher the stage was applied to.
  [[nodiscard]] const Upstream& upstream() const { return upstream_; }

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    if constexpr (RunsActionsInline<SchedulerType>) {
      upstream_.subscribe(std::make_shared<ReceiveOnPassingThrough<Output, Failure>>(std::move(subscriber)));
    } else {
      using Stage = ReceiveOnStage<Output, Failure, SchedulerType>;
      upstream_.subscribe(std::make_shared<Stage>(std::move(subscriber), scheduler_));
    }
  }

 private:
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
