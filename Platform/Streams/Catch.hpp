// catchError(handler): on failure, switches to the publisher handler(error) returns, with the
// demand the downstream had left. Not called for a normal finish.
//
// (`catch` is a C++ keyword, hence the name.)
// Marble: --1--X         catchError(just(9))   --1--9|
// Cost: one allocation per subscription, plus what the handler's publisher costs; per value
// one lock/unlock to count the demand left.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/details/AcceptUpstream.hpp"

namespace platform {

namespace details {

template <typename Upstream, typename Handler>
class CatchPublisher {
  using Replacement = std::remove_cvref_t<std::invoke_result_t<const Handler&, const typename Upstream::Failure&>>;

 public:
  using Output = typename Upstream::Output;
  using Failure = typename Replacement::Failure;
  static_assert(std::is_same_v<typename Replacement::Output, Output>, "the handler's publisher must have the same output");

  CatchPublisher(Upstream upstream, Handler handler) : upstream_(std::move(upstream)), handler_(std::move(handler)) {}

  // The first stage is built with isFirst true, so its failure, when of the upstream failure type,
  // goes to switchOver rather than to the downstream.
  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    auto inner = std::make_shared<Inner>(std::move(subscriber), handler_);
    upstream_.subscribe(std::make_shared<typename Inner::template Stage<typename Upstream::Failure>>(inner, true));
  }

 private:
  // Inner is the one subscription the downstream sees across both upstreams, and demand_ lets the
  // replacement be asked only for what is still owed.
  class Inner final : public Subscription, public std::enable_shared_from_this<Inner> {
   public:
    Inner(SubscriberPointer<Output, Failure> downstream, Handler handler)
        : downstream_(std::move(downstream)), handler_(std::move(handler)) {}

    // The subscriber of one of the two upstreams (the first, then the replacement).
    template <typename StageFailure>
    class Stage final : public Subscriber<Output, StageFailure> {
     public:
      Stage(std::shared_ptr<Inner> owner, bool isFirst) : owner_(std::move(owner)), isFirst_(isFirst) {}
      void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
        owner_->attach(std::move(subscription), isFirst_);
      }
      Demand receiveValue(const Output& value) override { return owner_->forwardValue(value); }
      void receiveCompletion(const Completion<StageFailure>& completion) override {
        if (completion.isFinished()) {
          owner_->finish(Completion<Failure>::finished());
          return;
        }
        // A Never stage cannot fail. The replacement stage's failure type is Failure, so its
        // errors reach finish.
        if constexpr (!std::is_same_v<StageFailure, Never>) {
          if constexpr (std::is_same_v<StageFailure, typename Upstream::Failure>) {
            if (isFirst_) {
              owner_->switchOver(completion.error());
              return;
            }
          }
          if constexpr (std::is_same_v<StageFailure, Failure>) owner_->finish(completion);
        }
      }

     private:
      std::shared_ptr<Inner> owner_;
      bool isFirst_;
    };

    void attach(std::shared_ptr<Subscription> subscription, bool isFirst) {
      Demand pending = Demand::none();
      if (!acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
            // A second upstream while one is held, or any upstream after the end, makes the lambda
            // return false, and attach then leaves it unused.
            if (ended_ || upstream_) return false;
            upstream_ = subscription;
            if (!isFirst) pending = demand_;
            return true;
          })) {
        return;
      }
      // Only the first upstream announces Inner to the downstream. The replacement is instead
      // asked for the leftover demand: 5 requested and 2 delivered before the failure leaves 3.
      if (isFirst) {
        downstream_->receiveSubscription(this->shared_from_this());
      } else if (!pending.isNone()) {
        subscription->request(pending);
      }
    }

    Demand forwardValue(const Output& value) {
      {
        MutexLock lock(mutex_);
        if (ended_) return Demand::none();
        // The count drops before delivery and the downstream's extra demand is added after it. The
        // lock is released around receiveValue, so the downstream may call request or cancel from
        // inside it.
        demand_.consumeOne();
      }
      const Demand more = downstream_->receiveValue(value);
      MutexLock lock(mutex_);
      demand_ += more;
      return more;
    }

    template <typename Error>
    void switchOver(const Error& error) {
      {
        MutexLock lock(mutex_);
        if (ended_) return;
        // The failed upstream is dropped so attach will accept the replacement. Because ended_
        // stays false, requests made in between only add to demand_, which the replacement
        // receives on attach.
        upstream_.reset();
      }
      // The handler runs and the replacement is subscribed outside the lock, so either may call
      // back into Inner synchronously.
      auto replacement = handler_(error);
      replacement.subscribe(std::make_shared<Stage<typename Replacement::Failure>>(this->shared_from_this(), false));
    }

    void finish(const Completion<Failure>& completion) {
      {
        MutexLock lock(mutex_);
        if (ended_) return;
        // Setting ended_ under the lock turns a later finish, cancel or value into a no-op, so the
        // downstream gets at most one completion.
        ended_ = true;
        upstream_.reset();
      }
      downstream_->receiveCompletion(completion);
    }

    void request(Demand demand) override {
      std::shared_ptr<Subscription> upstream;
      {
        MutexLock lock(mutex_);
        if (ended_) return;
        // Demand is counted even while no upstream is held, and it is forwarded outside the lock.
        demand_ += demand;
        upstream = upstream_;
      }
      if (upstream) upstream->request(demand);
    }

    void cancel() override {
      std::shared_ptr<Subscription> upstream;
      {
        MutexLock lock(mutex_);
        if (ended_) return;
        ended_ = true;
        // The upstream is moved out so it is cancelled outside the lock and dropped by Inner.
        upstream = std::move(upstream_);
      }
      if (upstream) upstream->cancel();
    }

    [[nodiscard]] std::string description() const override { return "Catch"; }

   private:
    const SubscriberPointer<Output, Failure> downstream_;
    const Handler handler_;
    Mutex mutex_;
    Demand demand_ TARVO_GUARDED_BY(mutex_) = Demand::none();  // requested and not yet delivered
    std::shared_ptr<Subscription> upstream_ TARVO_GUARDED_BY(mutex_);
    bool ended_ TARVO_GUARDED_BY(mutex_) = false;
  };

  Upstream upstream_;
  Handler handler_;
};

template <typename Handler>
struct CatchOperator {
  Handler handler;
  template <Publisher P>
  auto operator()(P upstream) const {
    return CatchPublisher<P, Handler>(std::move(upstream), handler);
  }
};

}  // namespace details

// handler: const Failure& -> a publisher of the same output (any failure type).
template <typename Handler>
[[nodiscard]] details::CatchOperator<Handler> catchError(Handler handler) {
  return {std::move(handler)};
}

}  // namespace platform
