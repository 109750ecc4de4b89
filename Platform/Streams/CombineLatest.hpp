// combineLatest(a, b, c[, combine]): once each of the three has produced a value, one
// combination per new value of any of them: the tuple of the latest values, or
// combine(latestA, latestB, latestC).
//
// Finishes when all three have finished; the first failure fails it and cancels the others.
// Downstream demand, requested or returned for a value, is asked of every publisher;
// combinations beyond the demand wait in a buffer and the downstream sees one at a time. A
// combination made while another is being delivered (on another thread, or from inside that
// delivery) is left to the delivering thread, which also runs `combine`: no publisher waits.
// Marble: a: -1-----3-|  b: --x---|  c: ---p----|   combined: ---(1,x,p)--(3,x,p)-|
// Cost: one allocation per subscription and per publisher; per value a short lock, one copy
// of each latest value into the combination and one slot in the delivery queue.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>

#include "Streams/Map.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/details/FanInSubscription.hpp"

namespace platform {

namespace details {

// The stages depend on the values' types, not on the upstreams: one class each serves every
// triple of upstream chains with the same types.
template <typename Output, typename Failure>
class CombineLatestStage final : public FanInSubscription<Output, Failure, std::array<std::shared_ptr<Subscription>, 3>> {
 public:
  explicit CombineLatestStage(SubscriberPointer<Output, Failure> downstream)
      : FanInSubscription<Output, Failure, std::array<std::shared_ptr<Subscription>, 3>>(
            std::move(downstream), "CombineLatest", {}) {}

  template <std::size_t Index, typename Value>
  void receive(const Value& value) {
    {
      // Queued under the lock, so combinations go out in the order the values came in.
      MutexLock lock(this->upstreamsMutex());
      if (this->upstreamsEnded()) return;
      std::get<Index>(latest_) = value;
      if (!std::get<0>(latest_) || !std::get<1>(latest_) || !std::get<2>(latest_)) return;
      this->enqueueValue(Output(*std::get<0>(latest_), *std::get<1>(latest_), *std::get<2>(latest_)));
    }
    this->drain();
  }

 private:
  std::tuple<std::optional<std::tuple_element_t<0, Output>>, std::optional<std::tuple_element_t<1, Output>>,
             std::optional<std::tuple_element_t<2, Output>>>
      latest_ TARVO_GUARDED_BY(this->upstreamsMutex());
};

template <typename Output, typename Failure, std::size_t Index>
class CombineLatestChild final : public Subscriber<std::tuple_element_t<Index, Output>, Failure> {
  using Value = std::tuple_element_t<Index, Output>;
  using Combiner = CombineLatestStage<Output, Failure>;

 public:
  explicit CombineLatestChild(std::shared_ptr<Combiner> combiner) : combiner_(std::move(combiner)) {}
  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    combiner_->attach(Index, std::move(subscription));
  }
  Demand receiveValue(const Value& value) override {
    combiner_->template receive<Index>(value);
    return Demand::none();
  }
  void receiveCompletion(const Completion<Failure>& completion) override {
    combiner_->upstreamCompleted(Index, completion);
  }

 private:
  std::shared_ptr<Combiner> combiner_;
};

template <typename First, typename Second, typename Third>
class CombineLatestPublisher {
 public:
  using Output = std::tuple<typename First::Output, typename Second::Output, typename Third::Output>;
  using Failure = typename First::Failure;
  static_assert(std::is_same_v<typename Second::Failure, Failure> && std::is_same_v<typename Third::Failure, Failure>,
                "combineLatest needs one failure type");

  CombineLatestPublisher(First first, Second second, Third third)
      : first_(std::move(first)), second_(std::move(second)), third_(std::move(third)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    auto combiner = std::make_shared<Combiner>(std::move(subscriber));
    combiner->start();
    if (!combiner->isTerminated()) first_.subscribe(std::make_shared<Child<0>>(combiner));
    if (!combiner->isTerminated()) second_.subscribe(std::make_shared<Child<1>>(combiner));
    if (!combiner->isTerminated()) third_.subscribe(std::make_shared<Child<2>>(combiner));
  }

 private:
  using Combiner = CombineLatestStage<Output, Failure>;
  template <std::size_t Index>
  using Child = CombineLatestChild<Output, Failure, Index>;

  First first_;
  Second second_;
  Third third_;
};

}  // namespace details

template <Publisher First, Publisher Second, Publisher Third>
[[nodiscard]] details::CombineLatestPublisher<First, Second, Third> combineLatest(First first, Second second, Third third) {
  return {std::move(first), std::move(second), std::move(third)};
}

// combine: (const A&, const B&, const C&) -> the combined value.
template <Publisher First, Publisher Second, Publisher Third, typename Combine>
[[nodiscard]] auto combineLatest(First first, Second second, Third third, Combine combine) {
  return combineLatest(std::move(first), std::move(second), std::move(third)) |
         map([combine = std::move(combine)](const auto& values) { return std::apply(combine, values); });
}

}  // namespace platform
