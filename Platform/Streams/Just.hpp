// The small constructors.
//
//   just(v)               --v|     one value once demanded, then finished
//   empty<T>()            --|      finished at once, without demand
//   fail<T>(error)        --X      the failure at once, without demand
// The failure type defaults to Never for just and empty; name it to fit a chain
// (just<int, MyError>(1)).
// Cost: one allocation per subscription; the value is copied once into it.
#pragma once

#include <memory>
#include <optional>

#include "Streams/Publisher.hpp"
#include "Streams/details/BufferedSubscription.hpp"

namespace platform {

namespace details {

template <typename OutputType, typename FailureType>
class ConstantPublisher {
 public:
  using Output = OutputType;
  using Failure = FailureType;

  ConstantPublisher(std::optional<Output> value, std::optional<Completion<Failure>> completion, const char* name)
      : value_(std::move(value)), completion_(std::move(completion)), name_(name) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    auto subscription = std::make_shared<BufferedSubscription<Output, Failure>>(std::move(subscriber), name_);
    if (value_) subscription->enqueueValue(*value_);
    if (completion_) subscription->enqueueCompletion(*completion_, CompletionTiming::afterBuffer);
    subscription->start();
  }

 private:
  std::optional<Output> value_;
  std::optional<Completion<Failure>> completion_;
  const char* name_;
};

}  // namespace details

template <typename Output, typename Failure = Never>
[[nodiscard]] details::ConstantPublisher<Output, Failure> just(Output value) {
  return {std::move(value), Completion<Failure>::finished(), "Just"};
}

template <typename Output, typename Failure = Never>
[[nodiscard]] details::ConstantPublisher<Output, Failure> empty() {
  return {std::nullopt, Completion<Failure>::finished(), "Empty"};
}

template <typename Output, typename Failure>
[[nodiscard]] details::ConstantPublisher<Output, Failure> fail(Failure error) {
  return {std::nullopt, Completion<Failure>::failure(std::move(error)), "Fail"};
}

}  // namespace platform
