// CurrentValueSubject<Output, Failure>: a subject that holds a value.
//
// A handle: copies refer to one subject. A new subscriber gets the current value as soon as
// it has demand, then every later value; a subscriber without demand gets the latest value
// once it asks (values in between are skipped). Sending or assigning the same value again
// emits it again. After a completion, value() still reads the last value; sends are ignored.
// Marble: value 0; subscribe, send 1, send 1, finish   subscriber sees 0--1--1--|
// Cost: per send one short lock (the value kept for value()), one copy of the value kept and,
// per subscriber, the call (with nobody subscribed, the lock and the copy alone); a send that
// finds a delivery running on another thread also copies the value into the delivery queue.
// Thread safety: distinct objects: safe; shared object: every member from any thread. Sends
// are delivered as PassthroughSubject's are: one at a time, never waiting for a subscriber;
// value() is the last value sent, also while it is still being delivered.
#pragma once

#include <memory>

#include "Streams/Publisher.hpp"
#include "Streams/details/SubjectCore.hpp"

namespace platform {

template <typename OutputType, typename FailureType = Never>
class CurrentValueSubject {
 public:
  using Output = OutputType;
  using Failure = FailureType;

  explicit CurrentValueSubject(Output value)
      : core_(std::make_shared<details::SubjectCore<Output, Failure>>(details::Overflow::keepLatest,
                                                                       details::SubjectCore<Output, Failure>::Replay::latestUntilComplete,
                                                                       details::Readable::latest,
                                                                       std::move(value), "CurrentValueSubject")) {}

  [[nodiscard]] Output value() const { return *core_->latest(); }
  // The same as send(value).
  void setValue(const Output& value) const { core_->send(value); }
  void send(const Output& value) const { core_->send(value); }
  void send(const Completion<Failure>& completion) const { core_->send(completion); }
  void subscribe(SubscriberPointer<Output, Failure> subscriber) const { core_->subscribe(std::move(subscriber)); }

  [[nodiscard]] std::size_t subscriberCount() const { return core_->subscriberCount(); }

 private:
  std::shared_ptr<details::SubjectCore<Output, Failure>> core_;
};

}  // namespace platform
