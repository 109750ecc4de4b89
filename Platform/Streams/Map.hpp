// map(transform): each value replaced by transform(value).
//
// Marble: --1--2--|   map(x * 2)   --2--4--|
// Demand, completion and cancel pass straight through. Cost: one allocation per
// subscription; per value the call of transform, nothing else.
#pragma once

#include <memory>
#include <type_traits>

#include "Streams/Publisher.hpp"
#include "Streams/details/Forwarder.hpp"

namespace platform {

namespace details {

// One stage per subscription, placed between the upstream and the downstream it was given; it
// holds its own copy of the transform.
template <typename Input, typename Output, typename Failure, typename Transform>
class MapStage final : public Forwarder<MapStage<Input, Output, Failure, Transform>, Input, Output, Failure> {
 public:
  MapStage(SubscriberPointer<Output, Failure> downstream, Transform transform)
      : Forwarder<MapStage, Input, Output, Failure>(std::move(downstream)), transform_(std::move(transform)) {}
  // The transform runs once per value and the downstream's returned demand goes back unchanged, so
  // the map neither adds nor withholds demand: with x * 2, an upstream 3 reaches the downstream as
  // 6.
  Demand forwardValue(Subscriber<Output, Failure>& downstream, const Input& value) {
    return downstream.receiveValue(transform_(value));
  }
  [[nodiscard]] std::string description() const override { return "Map"; }

 private:
  Transform transform_;
};

// Output is the transform's result for a const upstream value with const and reference stripped,
// so a transform returning const std::string& gives Output std::string.
template <typename Upstream, typename Transform>
class MapPublisher {
 public:
  using Output = std::remove_cvref_t<std::invoke_result_t<const Transform&, const typename Upstream::Output&>>;
  using Failure = typename Upstream::Failure;

  MapPublisher(Upstream upstream, Transform transform) : upstream_(std::move(upstream)), transform_(std::move(transform)) {}

  void subscribe(SubscriberPointer<Output, Failure> subscriber) const {
    // This method is const, so transform_ is copied into each new stage and separate subscriptions
    // share no transform state.
    upstream_.subscribe(std::make_shared<MapStage<Input, Output, Failure, Transform>>(std::move(subscriber), transform_));
  }

 private:
  using Input = typename Upstream::Output;
  Upstream upstream_;
  Transform transform_;
};

template <typename Transform>
struct MapOperator {
  Transform transform;
  template <Publisher P>
  auto operator()(P upstream) const {
    // The transform is copied, not moved, because operator() is const, so one operator can be
    // applied to several publishers.
    return MapPublisher<P, Transform>(std::move(upstream), transform);
  }
};

}  // namespace details

template <typename Transform>
[[nodiscard]] details::MapOperator<Transform> map(Transform transform) {
  return {std::move(transform)};
}

}  // namespace platform
