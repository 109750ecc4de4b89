// The three roles of a stream connection.
//
//   Cancellable   something that can be cancelled; cancel() is idempotent.
//   Subscription  the link a publisher hands a subscriber: request(demand) asks for more
//                 values, cancel() ends the link. Held by std::shared_ptr.
//   Subscriber    receives, in this order: one subscription, values (each answered with the
//                 extra demand it wants), at most one completion. Held by std::shared_ptr.
//
// Contract kept by every publisher of this library: subscriber calls for one subscription
// never overlap; no value beyond the demand; nothing after a completion or after cancel()
// returned on the delivering thread (a value already in flight on another thread may still
// arrive). Whoever calls into a subscriber or subscription holds a strong reference to it for
// the duration of the call, so a callee may drop its own links during the call.
//
// Thread safety: every implementation in this library allows request() and cancel() from
// any thread, concurrently with deliveries.
#pragma once

#include <memory>
#include <string>

#include "Streams/Demand.hpp"

namespace platform {

class Cancellable {
 public:
  Cancellable() = default;
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  virtual ~Cancellable() = default;
  virtual void cancel() = 0;
};

class Subscription : public Cancellable {
 public:
  virtual void request(Demand demand) = 0;
  // The name `print` shows for "receive subscription: (Name)".
  [[nodiscard]] virtual std::string description() const { return "Subscription"; }
};

template <typename InputType, typename FailureType>
class Subscriber {
 public:
  using Input = InputType;
  using Failure = FailureType;

  Subscriber() = default;
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  virtual ~Subscriber() = default;

  virtual void receiveSubscription(std::shared_ptr<Subscription> subscription) = 0;
  // Returns the demand to add to what is left (Demand::none() for "no more than before").
  virtual Demand receiveValue(const Input& value) = 0;
  virtual void receiveCompletion(const Completion<Failure>& completion) = 0;
};

template <typename Input, typename Failure>
using SubscriberPointer = std::shared_ptr<Subscriber<Input, Failure>>;

}  // namespace platform
