// create<Output, Failure>(function): a publisher made from a subscription function.
//
// For every subscription, `function` is called with an Emitter that sends values and a
// completion to that subscriber; it returns an AnyCancellable for the work it started.
// Values beyond the subscriber's demand wait in a buffer until demanded. A completion goes
// out after the buffered values that demand allows; the rest is dropped. The returned
// cancellable is cancelled when the completion went out and when the subscriber cancels.
// The Emitter refers to the subscription weakly: once the subscriber is gone, sends do nothing.
//
// Marble: function sends 1, 2, finished; subscriber demands max(1)   --1|
// Cost: two allocations per subscription; per value delivered at once one compare-and-swap,
// per value that waits one buffer slot.
// Thread safety: the Emitter may be used from any thread; sends from several threads are
// delivered one at a time, in the order they were made. A send that finds a delivery running
// (on another thread, or from inside the subscriber) leaves its value to that delivery and
// returns without waiting.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Locks/ThreadSafety.hpp"
#include "Streams/AnyCancellable.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/details/BufferedSubscription.hpp"

namespace platform {

namespace details {

template <typename Output, typename Failure>
class CreateSubscription final : public BufferedSubscription<Output, Failure> {
 public:
  using BufferedSubscription<Output, Failure>::BufferedSubscription;

  void adopt(AnyCancellable work) {
    bool ended;
    {
      MutexLock lock(workMutex_);
      ended = ended_;
      if (!ended) work_ = std::move(work);
    }
    if (ended) work.cancel();
  }

 protected:
  void didTerminate(bool) override {
    AnyCancellable work;
    {
      MutexLock lock(workMutex_);
      ended_ = true;
      work = std::move(work_);
    }
    work.cancel();
  }

 private:
  Mutex workMutex_;
  bool ended_ TARVO_GUARDED_BY(workMutex_) = false;
  AnyCancellable work_ TARVO_GUARDED_BY(workMutex_);
};

}  // namespace details

template <typename Output, typename Failure>
class Emitter {
 public:
  explicit Emitter(std::weak_ptr<details::CreateSubscription<Output, Failure>> subscription)
      : subscription_(std::move(subscription)) {}

  void send(const Output& value) const {
    if (auto subscription = subscription_.lock()) subscription->sendValue(value);
  }
  void send(const Completion<Failure>& completion) const {
    if (auto subscription = subscription_.lock()) subscription->sendCompletion(completion);
  }

 private:
  std::weak_ptr<details::CreateSubscription<Output, Failure>> subscription_;
};

namespace details {

template <typename OutputType, typename FailureType>
class CreatePublisher {
 public:
  using Output = OutputType;
  using Failure = FailureType;
  using Function = std::function<AnyCancellable(Emitter<Output, Failure>)>;

  explicit CreatePublisher(Function function) : function_(std::make_shared<const Function>(std::move(function))) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    auto subscription = std::make_shared<CreateSubscription<Output, Failure>>(std::move(subscriber), "Create");
    subscription->adopt((*function_)(Emitter<Output, Failure>(subscription)));
    subscription->start();
  }

 private:
  std::shared_ptr<const Function> function_;
};

}  // namespace details

// function: Emitter<Output, Failure> -> AnyCancellable.
template <typename Output, typename Failure = Never, typename Function>
[[nodiscard]] details::CreatePublisher<Output, Failure> create(Function function) {
  return details::CreatePublisher<Output, Failure>(std::move(function));
}

}  // namespace platform
