// AnySubscriber<Input, Failure>: any subscriber of that input and failure behind one type.
//
// A handle (one shared_ptr): copies forward to the same subscriber. Made from a subscriber or
// from three functions (subscription, value, completion). Publishers subscribe it through
// asSubscriber(); code may also call its receive functions directly.
#pragma once

#include <functional>
#include <memory>

#include "Streams/Subscription.hpp"

namespace platform {

template <typename Input, typename Failure>
class AnySubscriber {
 public:
  explicit AnySubscriber(SubscriberPointer<Input, Failure> subscriber) : subscriber_(std::move(subscriber)) {}

  AnySubscriber(std::function<void(std::shared_ptr<Subscription>)> receiveSubscription,
                std::function<Demand(const Input&)> receiveValue,
                std::function<void(const Completion<Failure>&)> receiveCompletion)
      : subscriber_(std::make_shared<FunctionSubscriber>(std::move(receiveSubscription), std::move(receiveValue),
                                                         std::move(receiveCompletion))) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) const {
    subscriber_->receiveSubscription(std::move(subscription));
  }
  Demand receiveValue(const Input& value) const { return subscriber_->receiveValue(value); }
  void receiveCompletion(const Completion<Failure>& completion) const { subscriber_->receiveCompletion(completion); }

  [[nodiscard]] const SubscriberPointer<Input, Failure>& asSubscriber() const { return subscriber_; }

 private:
  class FunctionSubscriber final : public Subscriber<Input, Failure> {
   public:
    FunctionSubscriber(std::function<void(std::shared_ptr<Subscription>)> onSubscription,
                       std::function<Demand(const Input&)> onValue,
                       std::function<void(const Completion<Failure>&)> onCompletion)
        : onSubscription_(std::move(onSubscription)), onValue_(std::move(onValue)), onCompletion_(std::move(onCompletion)) {}
    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
      if (onSubscription_) onSubscription_(std::move(subscription));
    }
    Demand receiveValue(const Input& value) override { return onValue_ ? onValue_(value) : Demand::none(); }
    void receiveCompletion(const Completion<Failure>& completion) override {
      if (onCompletion_) onCompletion_(completion);
    }

   private:
    std::function<void(std::shared_ptr<Subscription>)> onSubscription_;
    std::function<Demand(const Input&)> onValue_;
    std::function<void(const Completion<Failure>&)> onCompletion_;
  };

  SubscriberPointer<Input, Failure> subscriber_;
};

}  // namespace platform
