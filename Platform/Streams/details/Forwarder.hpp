// Shared forwarding piece of the operators that pass demand straight through (map, scan,
// handleEvents, print): one object is both the upstream's subscriber and the downstream's
// subscription.
//
// The derived class (CRTP) may hide these hooks:
//   Demand forwardValue(Downstream&, const Input&)           default: none (must be hidden)
//   void forwardCompletion(Downstream&, const Completion&)    default: passes it on
//   void willReceiveSubscription(Subscription&)               default: nothing
//   void willRequest(Demand) / void willCancel()              default: nothing
//
// Cost: one allocation per subscription; per value one atomic load and the hook, no lock.
// Cancelling the upstream and releasing the downstream go through shallowWalk, so a chain of
// any length is cancelled and destroyed without deep recursion.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Locks/ThreadSafety.hpp"
#include "Streams/Subscription.hpp"
#include "Streams/details/AcceptUpstream.hpp"
#include "Streams/details/ShallowWalk.hpp"

namespace platform::details {

template <typename Derived, typename Input, typename Output, typename Failure>
class Forwarder : public Subscriber<Input, Failure>,
                  public Subscription,
                  public std::enable_shared_from_this<Forwarder<Derived, Input, Output, Failure>> {
 public:
  using Downstream = Subscriber<Output, Failure>;

  explicit Forwarder(SubscriberPointer<Output, Failure> downstream) : downstream_(std::move(downstream)) {}
  ~Forwarder() override { releaseShallowly(downstream_); }  // a long chain goes without deep recursion

  void receiveSubscription(std::shared_ptr<Subscription> subscription) final {
    if (!acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
          if (state_.load() != State::awaitingSubscription) return false;
          upstream_ = subscription;
          state_.store(State::subscribed);
          return true;
        })) {
      return;
    }
    derived().willReceiveSubscription(*subscription);
    downstream_->receiveSubscription(this->shared_from_this());
  }

  Demand receiveValue(const Input& value) final {
    if (state_.load(std::memory_order_acquire) != State::subscribed) return Demand::none();
    return derived().forwardValue(*downstream_, value);
  }

  void receiveCompletion(const Completion<Failure>& completion) final {
    {
      MutexLock lock(mutex_);
      if (state_.load() != State::subscribed) return;
      state_.store(State::terminated);
      upstream_.reset();
    }
    derived().forwardCompletion(*downstream_, completion);
  }

  void request(Demand demand) final {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      upstream = upstream_;
    }
    if (!upstream) return;
    derived().willRequest(demand);
    upstream->request(demand);
  }

  void cancel() final {
    std::shared_ptr<Subscription> upstream;
    {
      MutexLock lock(mutex_);
      if (state_.load() == State::terminated) return;
      state_.store(State::terminated);
      upstream = std::move(upstream_);
    }
    derived().willCancel();
    if (upstream) cancelShallowly(std::move(upstream));
  }

  // Default hooks.
  void willReceiveSubscription(Subscription&) {}
  void forwardCompletion(Downstream& downstream, const Completion<Failure>& completion) {
    downstream.receiveCompletion(completion);
  }
  void willRequest(Demand) {}
  void willCancel() {}

 private:
  enum class State { awaitingSubscription, subscribed, terminated };
  Derived& derived() { return static_cast<Derived&>(*this); }

  SubscriberPointer<Output, Failure> downstream_;  // never replaced (released by the destructor): read without the lock
  Mutex mutex_;
  std::shared_ptr<Subscription> upstream_ TARVO_GUARDED_BY(mutex_);
  std::atomic<State> state_{State::awaitingSubscription};
};

}  // namespace platform::details
