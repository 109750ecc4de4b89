// Shared piece of the subjects: the list of subscribers and what a new subscriber gets.
//
// Every send enqueues into all subscriber conduits under the core's lock (so concurrent
// senders are seen in one order by everyone), then delivers outside it. A conduit that is
// cancelled leaves the list; a completion empties the list for good.
//
// Cost: per send one lock/unlock of the core and one per conduit; no allocation.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Streams/details/BufferedSubscription.hpp"

namespace platform::details {

template <typename Output, typename Failure>
class SubjectCore : public std::enable_shared_from_this<SubjectCore<Output, Failure>> {
 public:
  enum class Replay {
    nothing,             // a new subscriber gets later values only
    latestUntilComplete, // ... the latest value first (current-value subject)
    latestAndCompletion, // ... the latest value first, also after the completion (replaying share)
  };
  // overflow: what a subscriber without demand gets of a value.
  SubjectCore(Overflow overflow, Replay replay, std::optional<Output> latest, std::string name)
      : overflow_(overflow), replay_(replay), latest_(std::move(latest)), name_(std::move(name)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) {
    auto conduit = std::make_shared<Conduit>(std::move(subscriber), name_, this->weak_from_this());
    {
      std::lock_guard lock(mutex_);
      const bool replays = replay_ == Replay::latestAndCompletion || (replay_ == Replay::latestUntilComplete && !completion_);
      if (replays && latest_) conduit->enqueueValue(*latest_, Overflow::keepLatest);
      if (completion_) {
        conduit->enqueueCompletion(*completion_);
      } else {
        auto grown = std::make_shared<Conduits>(*conduits_);
        grown->push_back(conduit);
        conduits_ = std::move(grown);
      }
    }
    conduit->start();
  }

  void send(const Output& value) {
    std::shared_ptr<const Conduits> receivers;
    {
      std::lock_guard lock(mutex_);
      if (completion_) return;
      if (replay_ != Replay::nothing) latest_ = value;
      for (const auto& conduit : *conduits_) conduit->enqueueValue(value, overflow_);
      receivers = conduits_;
    }
    for (const auto& conduit : *receivers) conduit->drain();
  }

  void send(const Completion<Failure>& completion) {
    std::shared_ptr<const Conduits> receivers;
    {
      std::lock_guard lock(mutex_);
      if (completion_) return;
      completion_ = completion;
      for (const auto& conduit : *conduits_) conduit->enqueueCompletion(completion);
      receivers = std::exchange(conduits_, std::make_shared<const Conduits>());
    }
    for (const auto& conduit : *receivers) conduit->drain();
  }

  [[nodiscard]] std::optional<Output> latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }
  // Forgets the latest value (a replaying share that disconnected).
  void forgetLatest() {
    std::lock_guard lock(mutex_);
    latest_.reset();
  }
  [[nodiscard]] bool isCompleted() const {
    std::lock_guard lock(mutex_);
    return completion_.has_value();
  }
  [[nodiscard]] std::size_t subscriberCount() const {
    std::lock_guard lock(mutex_);
    return conduits_->size();
  }

 private:
  class Conduit;
  using Conduits = std::vector<std::shared_ptr<Conduit>>;

  class Conduit final : public BufferedSubscription<Output, Failure> {
   public:
    Conduit(SubscriberPointer<Output, Failure> downstream, std::string name, std::weak_ptr<SubjectCore> core)
        : BufferedSubscription<Output, Failure>(std::move(downstream), std::move(name)), core_(std::move(core)) {}

   protected:
    void didTerminate(bool cancelled) override {
      if (!cancelled) return;
      if (auto core = core_.lock()) core->remove(this);
    }

   private:
    std::weak_ptr<SubjectCore> core_;
  };

  void remove(const Conduit* conduit) {
    std::shared_ptr<const Conduits> previous;  // released after the lock
    std::lock_guard lock(mutex_);
    auto shrunk = std::make_shared<Conduits>();
    shrunk->reserve(conduits_->size());
    for (const auto& each : *conduits_) {
      if (each.get() != conduit) shrunk->push_back(each);
    }
    previous = std::exchange(conduits_, std::move(shrunk));
  }

  const Overflow overflow_;
  const Replay replay_;
  mutable std::mutex mutex_;
  std::optional<Output> latest_;                         // guarded by mutex_
  std::optional<Completion<Failure>> completion_;        // guarded by mutex_
  // Copied on subscribe and cancel, so that a send takes a snapshot without allocating.
  std::shared_ptr<const Conduits> conduits_ = std::make_shared<const Conduits>();  // guarded by mutex_
  const std::string name_;
};

}  // namespace platform::details
