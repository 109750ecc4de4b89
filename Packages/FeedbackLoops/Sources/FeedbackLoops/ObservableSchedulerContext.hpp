// ObservableSchedulerContext<S, Element, Failure>: a state publisher paired with the scheduler
// on which the effects started from its states deliver.
//
// It is itself a publisher of the element type: subscribing to it subscribes to `source`.
// A record: copies share the erased source (subscribing twice subscribes the source twice).
// Cost: one erasure when made; subscribing costs what the source costs.
#pragma once

#include <type_traits>
#include <utility>

#include "Streams/AnyPublisher.hpp"
#include "Streams/Scheduler.hpp"

namespace FeedbackLoops {

template <platform::Scheduler S, typename Element, typename FailureType>
struct ObservableSchedulerContext {
  using Output = Element;
  using Failure = FailureType;

  template <platform::Publisher P>
    requires(std::is_same_v<typename P::Output, Element> && std::is_same_v<typename P::Failure, Failure>)
  ObservableSchedulerContext(P publisher, S effectScheduler)
      : source(std::move(publisher) | platform::eraseToAnyPublisher()), scheduler(std::move(effectScheduler)) {}

  void subscribe(platform::SubscriberPointer<Output, Failure> subscriber) const { source.subscribe(std::move(subscriber)); }

  platform::AnyPublisher<Element, Failure> source;
  S scheduler;
};

}  // namespace FeedbackLoops
