// scan(initial, next): each value replaced by the running result next(result, value),
// starting from `initial`; the seed itself is not emitted.
//
// Marble: --2--3--|   scan(0, +)   --2--5--|
// Demand, completion and cancel pass straight through. Cost: one allocation per
// subscription; per value one call and one copy of the result (kept and sent).
#pragma once

#include <memory>

#include "Streams/Publisher.hpp"
#include "Streams/details/Forwarder.hpp"

namespace platform {

namespace details {

template <typename Input, typename Output, typename Failure, typename Next>
class ScanStage final : public Forwarder<ScanStage<Input, Output, Failure, Next>, Input, Output, Failure> {
 public:
  ScanStage(SubscriberPointer<Output, Failure> downstream, Output initial, Next next)
      : Forwarder<ScanStage, Input, Output, Failure>(std::move(downstream)), result_(std::move(initial)), next_(std::move(next)) {}
  Demand forwardValue(Subscriber<Output, Failure>& downstream, const Input& value) {
    result_ = next_(std::move(result_), value);  // values arrive one at a time: no lock
    return downstream.receiveValue(result_);
  }
  [[nodiscard]] std::string description() const override { return "Scan"; }

 private:
  Output result_;
  Next next_;
};

template <typename Upstream, typename Result, typename Next>
class ScanPublisher {
 public:
  using Output = Result;
  using Failure = typename Upstream::Failure;

  ScanPublisher(Upstream upstream, Result initial, Next next)
      : upstream_(std::move(upstream)), initial_(std::move(initial)), next_(std::move(next)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    upstream_.subscribe(std::make_shared<ScanStage<Input, Output, Failure, Next>>(std::move(subscriber), initial_, next_));
  }

 private:
  using Input = typename Upstream::Output;
  Upstream upstream_;
  Result initial_;
  Next next_;
};

template <typename Result, typename Next>
struct ScanOperator {
  Result initial;
  Next next;
  template <Publisher P>
  auto operator()(P upstream) const {
    return ScanPublisher<P, Result, Next>(std::move(upstream), initial, next);
  }
};

}  // namespace details

template <typename Result, typename Next>
[[nodiscard]] details::ScanOperator<Result, Next> scan(Result initial, Next next) {
  return {std::move(initial), std::move(next)};
}

}  // namespace platform
