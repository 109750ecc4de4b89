// mergeMany(publishers): the values of all publishers as they arrive, as one stream.
//
// Finishes when every publisher has finished (at once for none); the first failure fails the
// merge and cancels every publisher. Downstream demand, requested or returned for a value, is
// asked of every publisher; values beyond the demand wait in a buffer, so the downstream
// never gets more than it asked for. A value arriving while one is being delivered (on
// another thread, or from inside that delivery) is left to the delivering thread: the
// downstream sees one value at a time, in the order they arrived, and no publisher waits.
// Marble: a: --1-----3--|   b: ----2--|   merged: --1--2--3--|
// Cost: one allocation per subscription and per publisher; a value that finds no delivery
// running and demand left is delivered at once, any other one waits in a buffer slot.
#pragma once

#include <memory>
#include <vector>

#include "Streams/Publisher.hpp"
#include "Streams/details/FanInSubscription.hpp"

namespace platform {

namespace details {

// The stages depend on the values' types, not on the upstreams: one class each serves every
// upstream chain of the same types.
template <typename Output, typename Failure>
class MergeStage final : public FanInSubscription<Output, Failure, std::vector<std::shared_ptr<Subscription>>> {
 public:
  MergeStage(SubscriberPointer<Output, Failure> downstream, std::size_t count)
      : FanInSubscription<Output, Failure, std::vector<std::shared_ptr<Subscription>>>(
            std::move(downstream), "Merge", std::vector<std::shared_ptr<Subscription>>(count)) {}
};

template <typename Output, typename Failure>
class MergeChild final : public Subscriber<Output, Failure> {
 public:
  MergeChild(std::shared_ptr<MergeStage<Output, Failure>> merge, std::size_t index) : merge_(std::move(merge)), index_(index) {}
  void receiveSubscription(std::shared_ptr<Subscription> subscription) override { merge_->attach(index_, std::move(subscription)); }
  Demand receiveValue(const Output& value) override {
    merge_->sendValue(value);
    return Demand::none();
  }
  void receiveCompletion(const Completion<Failure>& completion) override {
    merge_->upstreamCompleted(index_, completion);
  }

 private:
  std::shared_ptr<MergeStage<Output, Failure>> merge_;
  std::size_t index_;
};

template <typename Upstream>
class MergeManyPublisher {
 public:
  using Output = typename Upstream::Output;
  using Failure = typename Upstream::Failure;

  explicit MergeManyPublisher(std::vector<Upstream> upstreams) : upstreams_(std::move(upstreams)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    auto merge = std::make_shared<Merge>(std::move(subscriber), upstreams_.size());
    if (upstreams_.empty()) merge->enqueueCompletion(Completion<Failure>::finished(), CompletionTiming::afterBuffer);
    merge->start();
    for (std::size_t index = 0; index < upstreams_.size(); ++index) {
      if (merge->isTerminated()) break;
      upstreams_[index].subscribe(std::make_shared<Child>(merge, index));
    }
  }

 private:
  using Merge = MergeStage<Output, Failure>;
  using Child = MergeChild<Output, Failure>;

  std::vector<Upstream> upstreams_;
};

}  // namespace details

template <Publisher P>
[[nodiscard]] details::MergeManyPublisher<P> mergeMany(std::vector<P> publishers) {
  return details::MergeManyPublisher<P>(std::move(publishers));
}

}  // namespace platform
