// assign(member, object): the end of a chain that writes each value into a member of an
// object. Requests unlimited demand and holds the object strongly until the stream completes
// or the returned AnyCancellable is cancelled or released.
//
// `member` is a pointer to a data member (object->*member = value, so a Published member
// publishes) or a function (Root&, const Value&) that writes.
// Marble: --1--2--|   object.member becomes 1, then 2; the object is released at |
// Cost: one allocation per subscription; per value one lock/unlock and the write.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Streams/AnyCancellable.hpp"
#include "Streams/Publisher.hpp"

namespace platform {

namespace details {

template <typename Input, typename Failure, typename Root>
class AssignSubscriber final : public Subscriber<Input, Failure>, public Cancellable {
 public:
  using Writer = std::function<void(Root&, const Input&)>;
  AssignSubscriber(std::shared_ptr<Root> object, Writer writer) : object_(std::move(object)), writer_(std::move(writer)) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    {
      std::unique_lock lock(mutex_);
      if (subscription_ || !object_) {
        lock.unlock();  // never call out under the lock
        subscription->cancel();
        return;
      }
      subscription_ = subscription;
    }
    subscription->request(Demand::unlimited());
  }
  Demand receiveValue(const Input& value) override {
    std::shared_ptr<Root> object;
    {
      std::lock_guard lock(mutex_);
      object = object_;
    }
    if (object) writer_(*object, value);
    return Demand::none();
  }
  void receiveCompletion(const Completion<Failure>&) override { release(); }
  void cancel() override {
    if (auto subscription = release()) subscription->cancel();
  }

 private:
  std::shared_ptr<Subscription> release() {
    std::shared_ptr<Root> object;
    std::shared_ptr<Subscription> subscription;
    std::lock_guard lock(mutex_);
    object = std::move(object_);
    subscription = std::move(subscription_);
    return subscription;
  }
  std::mutex mutex_;
  std::shared_ptr<Root> object_;                // guarded by mutex_
  std::shared_ptr<Subscription> subscription_;  // guarded by mutex_
  const Writer writer_;
};

template <typename Member, typename Root>
struct AssignOperator {
  Member member;
  std::shared_ptr<Root> object;

  template <Publisher P>
  [[nodiscard]] AnyCancellable operator()(const P& publisher) const {
    using Input = typename P::Output;
    typename AssignSubscriber<Input, typename P::Failure, Root>::Writer writer;
    if constexpr (std::is_member_object_pointer_v<Member>) {
      writer = [member = member](Root& root, const Input& value) { root.*member = value; };
    } else {
      writer = member;
    }
    auto subscriber = std::make_shared<AssignSubscriber<Input, typename P::Failure, Root>>(object, std::move(writer));
    publisher.subscribe(subscriber);
    return AnyCancellable(std::shared_ptr<Cancellable>(subscriber));
  }
};

}  // namespace details

template <typename Member, typename Root>
[[nodiscard]] details::AssignOperator<Member, Root> assign(Member member, std::shared_ptr<Root> object) {
  return {std::move(member), std::move(object)};
}

}  // namespace platform
