// Sink and sink(receiveCompletion, receiveValue): the end of a chain that calls functions.
//
//   Sink<Input, Failure>   a subscriber that requests unlimited demand and calls a value
//                          function per value and a completion function once. Also a
//                          Cancellable: cancel() cancels the upstream subscription.
//   publisher | sink(c, v) subscribes a new Sink and returns its AnyCancellable: releasing or
//                          cancelling it ends the subscription; the sink receives nothing more.
//   publisher | sink(v)    the same for streams that cannot fail.
//
// Marble: --1--2--|   calls v(1), v(2), c(finished)
// Cost: one allocation per subscription; per value one lock/unlock and the call.
// Thread safety: cancel() from any thread, also while a value is being delivered; the
// functions are dropped on completion or cancel (releasing what they captured).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "Streams/AnyCancellable.hpp"
#include "Streams/Publisher.hpp"

namespace platform {

template <typename Input, typename Failure>
class Sink final : public Subscriber<Input, Failure>, public Cancellable {
 public:
  using ValueFunction = std::function<void(const Input&)>;
  using CompletionFunction = std::function<void(const Completion<Failure>&)>;

  Sink(CompletionFunction receiveCompletion, ValueFunction receiveValue)
      : functions_(std::make_shared<Functions>(Functions{std::move(receiveCompletion), std::move(receiveValue)})) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    {
      std::unique_lock lock(mutex_);
      if (subscription_ || !functions_) {
        lock.unlock();  // never call out under the lock
        subscription->cancel();
        return;
      }
      subscription_ = subscription;
    }
    subscription->request(Demand::unlimited());
  }

  Demand receiveValue(const Input& value) override {
    std::shared_ptr<Functions> functions;
    {
      std::lock_guard lock(mutex_);
      functions = functions_;
    }
    if (functions && functions->receiveValue) functions->receiveValue(value);
    return Demand::none();
  }

  void receiveCompletion(const Completion<Failure>& completion) override {
    std::shared_ptr<Functions> functions;
    std::shared_ptr<Subscription> subscription;
    {
      std::lock_guard lock(mutex_);
      functions = std::move(functions_);
      subscription = std::move(subscription_);
    }
    if (functions && functions->receiveCompletion) functions->receiveCompletion(completion);
  }

  void cancel() override {
    std::shared_ptr<Functions> functions;
    std::shared_ptr<Subscription> subscription;
    {
      std::lock_guard lock(mutex_);
      functions = std::move(functions_);
      subscription = std::move(subscription_);
    }
    if (subscription) subscription->cancel();
  }

 private:
  struct Functions {
    CompletionFunction receiveCompletion;
    ValueFunction receiveValue;
  };
  std::mutex mutex_;
  std::shared_ptr<Functions> functions_;         // guarded by mutex_; empty once ended
  std::shared_ptr<Subscription> subscription_;   // guarded by mutex_
};

namespace details {
template <typename CompletionFunction, typename ValueFunction>
struct SinkOperator {
  CompletionFunction receiveCompletion;
  ValueFunction receiveValue;

  template <Publisher P>
  [[nodiscard]] AnyCancellable operator()(const P& publisher) const {
    using Output = typename P::Output;
    using Failure = typename P::Failure;
    typename Sink<Output, Failure>::CompletionFunction onCompletion;
    if constexpr (!std::is_same_v<CompletionFunction, std::nullptr_t>) onCompletion = receiveCompletion;
    auto sink = std::make_shared<Sink<Output, Failure>>(std::move(onCompletion), receiveValue);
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
