// PassthroughSubject<Output, Failure>: a publisher that code sends values into.
//
// A handle: copies refer to one subject (reference semantics, like shared_ptr). Each value
// goes to every current subscriber that has demand left; a subscriber without demand misses
// it (no buffering). A completion goes to every subscriber and ends the subject: later sends
// are ignored, later subscribers get the completion at once.
// Marble: send 1, subscribe, send 2, finish   subscriber sees --2--|
// Cost: per send, as long as one thread alone has delivered through the subject, no atomic
// read-modify-write; once a second thread has, one compare-and-swap. Per subscriber the call.
// No allocation and no lock unless another thread is delivering (then the value waits in a
// queue for that thread).
// Thread safety: distinct objects: safe; shared object: send, subscribe and cancel from any
// thread; concurrent sends reach every subscriber in the same order, one call at a time. A
// send that finds a delivery running on another thread (or on its own thread, from inside a
// subscriber) leaves the value to that delivery and returns without waiting for it.
#pragma once

#include <memory>

#include "Streams/Publisher.hpp"
#include "Streams/details/SubjectCore.hpp"

namespace platform {

template <typename OutputType, typename FailureType = Never>
class PassthroughSubject {
 public:
  using Output = OutputType;
  using Failure = FailureType;

  PassthroughSubject()
      : core_(std::make_shared<details::SubjectCore<Output, Failure>>(
            details::Overflow::drop, details::SubjectCore<Output, Failure>::Replay::nothing, details::Readable::nothing, std::nullopt, "PassthroughSubject")) {}

  void send(const Output& value) const { core_->send(value); }
  void send(const Completion<Failure>& completion) const { core_->send(completion); }
  void subscribe(SubscriberPointer<Output, Failure> subscriber) const { core_->subscribe(std::move(subscriber)); }

  [[nodiscard]] std::size_t subscriberCount() const { return core_->subscriberCount(); }

 private:
  std::shared_ptr<details::SubjectCore<Output, Failure>> core_;
};

}  // namespace platform
