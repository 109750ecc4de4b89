// Published values and observable objects.
//
//   Published<Value>            a property that publishes: publisher() gives the current value
//                               to a new subscriber, then each newly set value. Setting emits
//                               before the stored value changes (subscribers read the old
//                               value from the property), and emits also when the value is equal.
//   ObservableObjectPublisher   the "will change" signal of an object: send() tells every
//                               subscriber that something is about to change (output: no value).
//   ObservableObject<T>         a concept: T offers objectWillChange(), a publisher that cannot fail.
//
// A Published given an ObservableObjectPublisher sends it before each set, the way an
// object's published properties announce changes.
//
// Sets are delivered like a subject's sends, one at a time in the order they were made: a set
// from inside a subscriber (or from another thread while a delivery runs) is delivered after
// the running one. The property stores a value once its delivery has ended, so get() and the
// value a new subscriber is given agree after every set: the last value set. A set made while
// another thread is delivering is stored when that delivery has reached it.
// Cost: a set is a current-value subject's send and one more short lock (the value stored once
// delivered); get() one short lock and a copy.
// Thread safety: every member from any thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "Streams/AnyPublisher.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/details/SubjectCore.hpp"

namespace platform {

// The output of ObservableObjectPublisher: carries nothing.
struct WillChange {
  friend bool operator==(WillChange, WillChange) = default;
};

class ObservableObjectPublisher {
 public:
  using Output = WillChange;
  using Failure = Never;

  void send() const { subject_.send(WillChange{}); }
  void subscribe(SubscriberPointer<Output, Failure> subscriber) const { subject_.subscribe(std::move(subscriber)); }

 private:
  PassthroughSubject<WillChange> subject_;
};

template <typename T>
concept ObservableObject = requires(T& object) {
  requires Publisher<std::remove_cvref_t<decltype(object.objectWillChange())>>;
  requires std::is_same_v<typename std::remove_cvref_t<decltype(object.objectWillChange())>::Failure, Never>;
};

template <typename Value>
class Published {
 public:
  explicit Published(Value initial, std::optional<ObservableObjectPublisher> objectWillChange = std::nullopt)
      : core_(std::make_shared<Core>(details::Overflow::keepLatest, Core::Replay::latestUntilComplete, details::Readable::settled, std::move(initial),
                                     "CurrentValueSubject")),
        objectWillChange_(std::move(objectWillChange)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  [[nodiscard]] Value get() const { return *core_->settled(); }
  void set(Value value) {
    if (objectWillChange_) objectWillChange_->send();
    core_->send(value);
  }
  Published& operator=(Value value) {
    set(std::move(value));
    return *this;
  }
  // Read, hand out, write back (also when `modify` throws, the value read is written back).
  template <typename Modify>
  void modify(Modify&& modify) {
    Value value = get();
    struct WriteBack {
      Published& published;
      Value& value;
      ~WriteBack() { published.set(std::move(value)); }
    } writeBack{*this, value};
    std::forward<Modify>(modify)(value);
  }

  // The projected publisher ($value): the current value first, then each set.
  [[nodiscard]] AnyPublisher<Value, Never> publisher() const {
    return AnyPublisher<Value, Never>(details::SubjectPublisher<Value, Never>(core_));
  }

 private:
  using Core = details::SubjectCore<Value, Never>;
  std::shared_ptr<Core> core_;
  std::optional<ObservableObjectPublisher> objectWillChange_;
};

}  // namespace platform
