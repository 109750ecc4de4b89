// AnyPublisher<Output, Failure>: any publisher of that output and failure behind one type.
//
// A cheap handle (one shared_ptr); copies subscribe to the same wrapped publisher. Unlike
// std::function it keeps the stream contract: subscribing an erased publisher is subscribing
// the wrapped one. eraseToAnyPublisher() is the chaining form.
// Cost: one allocation when erasing, one virtual call per subscribe; values pass unchanged.
#pragma once

#include <memory>
#include <type_traits>

#include "Streams/Publisher.hpp"
#include "Streams/details/ShallowWalk.hpp"

namespace platform {

template <typename OutputType, typename FailureType>
class AnyPublisher {
 public:
  using Output = OutputType;
  using Failure = FailureType;

  template <typename P>
    requires(Publisher<P> && !std::is_same_v<P, AnyPublisher> && std::is_same_v<typename P::Output, Output> &&
             std::is_same_v<typename P::Failure, Failure>)
  explicit AnyPublisher(P publisher) : box_(std::make_shared<const Holder<P>>(std::move(publisher))) {}

  AnyPublisher(const AnyPublisher&) = default;
  AnyPublisher(AnyPublisher&&) noexcept = default;
  AnyPublisher& operator=(const AnyPublisher&) = default;
  AnyPublisher& operator=(AnyPublisher&&) noexcept = default;
  ~AnyPublisher() { details::releaseShallowly(box_); }  // a long chain of erased publishers goes without deep recursion

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const { box_->subscribe(std::move(subscriber)); }

 private:
  struct Box {
    virtual ~Box() = default;
    virtual void subscribe(SubscriberPointer<Output, Failure> subscriber) const = 0;
  };
  template <typename P>
  struct Holder final : Box {
    explicit Holder(P wrapped) : publisher(std::move(wrapped)) {}
    void subscribe(SubscriberPointer<Output, Failure> subscriber) const override {
      publisher.subscribe(std::move(subscriber));
    }
    P publisher;
  };
  std::shared_ptr<const Box> box_;
};

namespace details {
struct EraseOperator {
  template <Publisher P>
  auto operator()(P publisher) const {
    if constexpr (std::is_same_v<P, AnyPublisher<typename P::Output, typename P::Failure>>) {
      return publisher;
    } else {
      return AnyPublisher<typename P::Output, typename P::Failure>(std::move(publisher));
    }
  }
};
}  // namespace details

// publisher | eraseToAnyPublisher(): an AnyPublisher of the same output and failure; an
// AnyPublisher is returned as it is.
[[nodiscard]] inline details::EraseOperator eraseToAnyPublisher() { return {}; }

}  // namespace platform
