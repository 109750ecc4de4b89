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
#include <mutex>
#include <vector>

#include "Streams/Publisher.hpp"
#include "Streams/details/BufferedSubscription.hpp"

namespace platform {

namespace details {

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
  class Merge final : public BufferedSubscription<Output, Failure> {
   public:
    Merge(SubscriberPointer<Output, Failure> downstream, std::size_t count)
        : BufferedSubscription<Output, Failure>(std::move(downstream), "Merge"), children_(count), unfinished_(count) {}

    void attach(std::size_t index, std::shared_ptr<Subscription> subscription) {
      Demand pending = Demand::none();
      {
        std::unique_lock lock(childMutex_);
        if (ended_ || children_[index]) {
          lock.unlock();  // never call out under the lock
          subscription->cancel();
          return;
        }
        children_[index] = subscription;
        pending = requested_;
      }
      if (!pending.isNone()) subscription->request(pending);
    }

    void childFinished(std::size_t index) {
      bool all;
      {
        std::lock_guard lock(childMutex_);
        if (ended_) return;  // cancelled meanwhile: a late completion changes nothing
        children_[index].reset();
        all = --unfinished_ == 0;
      }
      if (all) this->sendCompletion(Completion<Failure>::finished(), CompletionTiming::afterBuffer);
    }

    void childFailed(const Completion<Failure>& failure) {
      this->enqueueCompletion(failure);
      cancelChildren();
      this->drain();
    }

   protected:
    void didRequest(Demand demand) override {
      std::vector<std::shared_ptr<Subscription>> children;
      {
        std::lock_guard lock(childMutex_);
        requested_ += demand;
        children = children_;
      }
      for (const auto& child : children) {
        if (child) child->request(demand);
      }
    }
    void didTerminate(bool cancelled) override {
      if (cancelled) cancelChildren();
    }

   private:
    void cancelChildren() {
      std::vector<std::shared_ptr<Subscription>> children;
      {
        std::lock_guard lock(childMutex_);
        ended_ = true;
        children.swap(children_);
      }
      for (const auto& child : children) {
        if (child) child->cancel();
      }
    }

    std::mutex childMutex_;
    std::vector<std::shared_ptr<Subscription>> children_;  // guarded by childMutex_
    std::size_t unfinished_;                              // guarded by childMutex_
    Demand requested_ = Demand::none();                   // guarded by childMutex_: asked of each child so far
    bool ended_ = false;                                  // guarded by childMutex_
  };

  class Child final : public Subscriber<Output, Failure> {
   public:
    Child(std::shared_ptr<Merge> merge, std::size_t index) : merge_(std::move(merge)), index_(index) {}
    void receiveSubscription(std::shared_ptr<Subscription> subscription) override { merge_->attach(index_, std::move(subscription)); }
    Demand receiveValue(const Output& value) override {
      merge_->sendValue(value);
      return Demand::none();
    }
    void receiveCompletion(const Completion<Failure>& completion) override {
      if (completion.isFinished()) {
        merge_->childFinished(index_);
      } else {
        merge_->childFailed(completion);
      }
    }

   private:
    std::shared_ptr<Merge> merge_;
    std::size_t index_;
  };

  std::vector<Upstream> upstreams_;
};

}  // namespace details

template <Publisher P>
[[nodiscard]] details::MergeManyPublisher<P> mergeMany(std::vector<P> publishers) {
  return details::MergeManyPublisher<P>(std::move(publishers));
}

}  // namespace platform
