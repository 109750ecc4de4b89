// Stages that, on a scheduler running every action inline (RunsActionsInline), change nothing
// but the name of the subscription they hand downstream: subscribeOn subscribes, requests and
// cancels at once, receiveOn passes events straight through. A stage whose own subscriber never
// shows that subscription to anyone (prepend's upstream, share's connection) subscribes past
// them: the same events in the same order and on the same threads, one call fewer per value.
#pragma once

#include <utility>

#include "Streams/Scheduler.hpp"

namespace platform::details {

template <typename Upstream, typename SchedulerType>
class SubscribeOnPublisher;
template <typename Upstream, typename SchedulerType>
class ReceiveOnPublisher;

template <typename P>
inline constexpr bool passesThroughInline = false;
template <typename Upstream, typename SchedulerType>
inline constexpr bool passesThroughInline<SubscribeOnPublisher<Upstream, SchedulerType>> = RunsActionsInline<SchedulerType>;
template <typename Upstream, typename SchedulerType>
inline constexpr bool passesThroughInline<ReceiveOnPublisher<Upstream, SchedulerType>> = RunsActionsInline<SchedulerType>;

// The publisher under any such stages on top of `publisher`.
template <typename P>
auto withoutInlineStages(P publisher) {
  if constexpr (passesThroughInline<P>) {
    return withoutInlineStages(publisher.upstream());
  } else {
    return publisher;
  }
}

}  // namespace platform::details
