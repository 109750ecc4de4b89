// prepend(value): the value first, then the upstream's values. The upstream is subscribed
// only after the value went out; demand left over carries on to the upstream.
//
// Marble: --1--2--|   prepend(0)   0--1--2--|
// Cost: one allocation per subscription; upstream values pass straight through (one atomic
// load, no lock).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/details/AcceptUpstream.hpp"
#include "Streams/details/InlineStages.hpp"

namespace platform {

namespace details {

template <typename Upstream>
class PrependPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  PrependPublisher(Upstream upstream, Output value) : upstream_(std::move(upstream)), value_(std::move(value)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    auto inner = std::make_shared<Inner>(std::move(subscriber), upstream_, value_);
    inner->start();
  }

 private:
  // Serves as the downstream's subscription and, later, as the upstream's subscriber; phase_ moves
  // prefix, subscribingUpstream, upstreamAttached, and cancel or a completion can switch it to
  // ended from any phase.
  class Inner final : public Subscriber<Output, Failure>, public Subscription, public std::enable_shared_from_this<Inner> {
   public:
    Inner(SubscriberPointer<Output, Failure> downstream, Upstream upstream, Output value)
        : downstream_(std::move(downstream)), upstream_(std::move(upstream)), value_(std::move(value)) {}

    void start() { downstream_->receiveSubscription(this->shared_from_this()); }

    void request(Demand demand) override {
      std::shared_ptr<Subscription> upstream;
      {
        MutexLock lock(mutex_);
        if (phase_ == Phase::ended) return;
        // Until the upstream is attached, demand collects in demand_; only the first request that
        // finds demand in the prefix phase claims the one prefix send. For example, request(3)
        // leaves 2 in demand_ after the prefix takes one.
        if (phase_ != Phase::upstreamAttached) {
          demand_ += demand;
          if (phase_ != Phase::prefix || sendingPrefix_ || demand_.isNone()) return;
          sendingPrefix_ = true;
          demand_.consumeOne();
        } else {
          upstream = upstreamSubscription_;
        }
      }
      // Once attached, demand goes straight to the upstream outside the lock, so an upstream that
      // delivers inside request can call back in without deadlocking.
      if (upstream) {
        upstream->request(demand);
        return;
      }
      // The prefix is sent outside the lock because the downstream may call request or cancel from
      // inside receiveValue.
      sendPrefix();
    }

    void cancel() override {
      std::shared_ptr<Subscription> upstream;
      {
        MutexLock lock(mutex_);
        if (phase_ == Phase::ended) return;
        phase_ = Phase::ended;
        // The subscription is taken out under the lock and cancelled outside it; a cancel before
        // attachment makes the later receiveSubscription find ended and not attach.
        upstream = std::move(upstreamSubscription_);
      }
      if (upstream) upstream->cancel();
    }

    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
      Demand pending = Demand::none();
      if (!acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
            if (phase_ != Phase::subscribingUpstream) return false;
            phase_ = Phase::upstreamAttached;
            upstreamSubscription_ = subscription;
            // Leftover and returned demand is requested in one call: 2 left after the prefix plus
            // 1 returned by the downstream asks the upstream for 3.
            pending = std::exchange(demand_, Demand::none());
            return true;
          })) {
        return;
      }
      if (!pending.isNone()) subscription->request(pending);
    }
    Demand receiveValue(const Output& value) override {
      // Values that arrive before attachment or after the end get no demand and are not passed on;
      // the acquire load pairs with phase_ writes made under mutex_.
      if (phase_.load(std::memory_order_acquire) != Phase::upstreamAttached) return Demand::none();
      return downstream_->receiveValue(value);
    }
    void receiveCompletion(const Completion<Failure>& completion) override {
      {
        MutexLock lock(mutex_);
        if (phase_ == Phase::ended) return;
        phase_ = Phase::ended;
        upstreamSubscription_.reset();
      }
      downstream_->receiveCompletion(completion);
    }

    [[nodiscard]] std::string description() const override { return "Concatenate"; }

   private:
    enum class Phase { prefix, subscribingUpstream, upstreamAttached, ended };

    // If the stage ended while the downstream held the prefix, the upstream is never subscribed;
    // value_ is dropped in either case.
    void sendPrefix() {
      const Demand more = downstream_->receiveValue(*value_);
      {
        MutexLock lock(mutex_);
        value_.reset();
        if (phase_ == Phase::ended) return;
        demand_ += more;
        phase_ = Phase::subscribingUpstream;
      }
      // Subscribed once: drop the publisher so it does not keep itself alive through us.
      std::optional<Upstream> upstream;
      {
        MutexLock lock(mutex_);
        // The upstream is moved out and subscribed outside the lock, because its subscribe may
        // call receiveSubscription at once, which takes mutex_.
        if (upstream_) upstream.emplace(std::move(*upstream_));
        upstream_.reset();
      }
      if (upstream) upstream->subscribe(this->shared_from_this());
    }

    const SubscriberPointer<Output, Failure> downstream_;
    Mutex mutex_;
    std::optional<Upstream> upstream_ TARVO_GUARDED_BY(mutex_);  // until subscribed
    std::optional<Output> value_;                           // sent once, then dropped
    std::atomic<Phase> phase_{Phase::prefix};               // written under mutex_; values read it without
    bool sendingPrefix_ TARVO_GUARDED_BY(mutex_) = false;
    Demand demand_ TARVO_GUARDED_BY(mutex_) = Demand::none();  // for the upstream, before it is attached
    std::shared_ptr<Subscription> upstreamSubscription_ TARVO_GUARDED_BY(mutex_);
  };

  Upstream upstream_;
  Output value_;
};

template <typename Value>
struct PrependOperator {
  Value value;
  template <Publisher P>
  auto operator()(P upstream) const {
    // The upstream's subscription is seen by the stage alone: inline pass-through stages go.
    auto publisher = withoutInlineStages(std::move(upstream));
    // The value is converted to the upstream's Output once, when the operator is applied, and each
    // subscription copies that converted value.
    return PrependPublisher<decltype(publisher)>(std::move(publisher), typename P::Output(value));
  }
};

}  // namespace details

template <typename Value>
[[nodiscard]] details::PrependOperator<Value> prepend(Value value) {
  return {std::move(value)};
}

}  // namespace platform
