// Sink and sink(receiveCompletion, receiveValue): the end of a chain that calls functions.
//
//   Sink<Input, Failure>   a subscriber that requests unlimited demand and calls a value
//                          function per value and a completion function once (both
//                          std::function; sink() keeps the functions' own types). Also a
//                          Cancellable: cancel() cancels the upstream subscription.
//   publisher | sink(c, v) subscribes a new Sink and returns its AnyCancellable: releasing or
//                          cancelling it ends the subscription; the sink receives nothing more.
//   publisher | sink(v)    the same for streams that cannot fail.
//
// Marble: --1--2--|   calls v(1), v(2), c(finished)
// Cost: one allocation per subscription; per value one atomic load and the call, no lock.
// Thread safety: cancel() from any thread, also while a value is being delivered (that value
// still arrives; nothing after it). The functions, and what they captured, are released after
// the completion, or once the upstream lets go of the sink after a cancel (every stage of this
// library does so at once, or, while it is delivering on another thread, right after that
// delivery), and at the latest with the sink.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "Locks/ThreadSafety.hpp"
#include "Streams/AnyCancellable.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/details/AcceptUpstream.hpp"

namespace platform {

namespace details {

template <typename F>
struct IsStdFunction : std::false_type {};
template <typename Signature>
struct IsStdFunction<std::function<Signature>> : std::true_type {};

// Calls `function` unless it is an empty std::function.
template <typename Function, typename Argument>
void callIfSet(Function& function, const Argument& argument) {
  if constexpr (IsStdFunction<Function>::value) {
    if (!function) return;
  }
  function(argument);
}

// The sink with its functions' own types, so that a value costs a direct call (Sink is this
// with std::function).
template <typename Input, typename Failure, typename OnCompletion, typename OnValue>
class FunctionSink final : public Subscriber<Input, Failure>, public Cancellable {
 public:
  using ValueFunction = OnValue;
  using CompletionFunction = OnCompletion;

  FunctionSink(CompletionFunction receiveCompletion, ValueFunction receiveValue)
      : receiveCompletion_(std::move(receiveCompletion)), receiveValue_(std::move(receiveValue)) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    if (!details::acceptUpstream(mutex_, subscription, [&]() TARVO_REQUIRES(mutex_) {
          if (subscription_ || ended_.load()) return false;
          subscription_ = subscription;
          return true;
        })) {
      return;
    }
    subscription->request(Demand::unlimited());
  }

  // Calls into a subscriber never overlap, so the functions need no lock: only cancel() runs
  // beside a delivery, and it leaves them alone.
  Demand receiveValue(const Input& value) override {
    if (!ended_.load(std::memory_order_acquire)) callIfSet(*receiveValue_, value);
    return Demand::none();
  }

  void receiveCompletion(const Completion<Failure>& completion) override {
    if (ended_.exchange(true, std::memory_order_acq_rel)) return;
    {
      MutexLock lock(mutex_);
      subscription_.reset();
    }
    receiveValue_.reset();
    if (!receiveCompletion_) return;
    CompletionFunction receiveCompletion = std::move(*receiveCompletion_);
    receiveCompletion_.reset();
    callIfSet(receiveCompletion, completion);
  }

  void cancel() override {
    if (ended_.exchange(true, std::memory_order_acq_rel)) return;
    std::shared_ptr<Subscription> subscription;
    {
      MutexLock lock(mutex_);
      subscription = std::move(subscription_);
    }
    if (subscription) subscription->cancel();
  }

 private:
  std::atomic<bool> ended_{false};             // completed or cancelled
  Mutex mutex_;
  std::shared_ptr<Subscription> subscription_ TARVO_GUARDED_BY(mutex_);
  // Touched only by the calls into the subscriber (never overlapping) and the destructor;
  // empty after the completion.
  std::optional<CompletionFunction> receiveCompletion_;
  std::optional<ValueFunction> receiveValue_;
};

// The completion function of sink(receiveValue).
struct IgnoreCompletion {
  template <typename Completion>
  void operator()(const Completion&) const {}
};

}  // namespace details

template <typename Input, typename Failure>
using Sink = details::FunctionSink<Input, Failure, std::function<void(const Completion<Failure>&)>, std::function<void(const Input&)>>;

namespace details {
template <typename CompletionFunction, typename ValueFunction>
struct SinkOperator {
  CompletionFunction receiveCompletion;
  ValueFunction receiveValue;

  [[nodiscard]] auto completionFunction() const {
    if constexpr (std::is_same_v<CompletionFunction, std::nullptr_t>) {
      return IgnoreCompletion{};
    } else {
      return receiveCompletion;
    }
  }

  template <Publisher P>
  [[nodiscard]] AnyCancellable operator()(const P& publisher) const {
    using Output = typename P::Output;
    using Failure = typename P::Failure;
    using OnCompletion = decltype(completionFunction());
    auto sink = std::make_shared<FunctionSink<Output, Failure, OnCompletion, ValueFunction>>(completionFunction(),
                                                                                           receiveValue);
    publisher.subscribe(sink);
    return AnyCancellable(std::shared_ptr<Cancellable>(sink));
  }
};
}  // namespace details

template <typename CompletionFunction, typename ValueFunction>
[[nodiscard]] details::SinkOperator<CompletionFunction, ValueFunction> sink(CompletionFunction receiveCompletion,
                                                                           ValueFunction receiveValue) {
  return {std::move(receiveCompletion), std::move(receiveValue)};
}

// For streams that cannot fail: only values matter.
template <typename ValueFunction>
[[nodiscard]] details::SinkOperator<std::nullptr_t, ValueFunction> sink(ValueFunction receiveValue) {
  return {nullptr, std::move(receiveValue)};
}

}  // namespace platform
