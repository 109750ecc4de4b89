// feedbackLoop: a state machine as a publisher of states.
//
//   Feedback<State, Event, Failure>   a function from the loop's state publisher to a publisher
//                                     of events; called once, when the loop is built.
//   feedbackLoop(scheduler, initial, reduce, feedbacks)
//                                     the states: `initial`, then reduce(previous, event) for
//                                     every event of every feedback, in arrival order.
//   feedbackLoop<State, Event>(initial, reduce, feedbacks)
//                                     the same on the main-thread scheduler, for loops that
//                                     cannot fail.
//
// Each new state goes to the feedbacks first (on the thread where its event arrived, right after
// reduce), then to the loop's subscribers through `scheduler`. Subscriptions are made on
// `scheduler`. The first subscriber connects the loop; later subscribers share it and see only
// later states. A feedback that subscribes to its state publisher late gets the latest state
// first. The loop finishes when every feedback's events have finished and fails with the first
// feedback failure, after the states produced before it.
//
// Marble (one feedback, events e1 e2):   subscriber: s0--s1--s2   with s1 = reduce(s0, e1) ...
// Cost: per event one reduce, one send into the state subject (one delivery per subscribed
// feedback) and one scheduled delivery per subscriber; building subscribes nothing.
// Thread safety: events may arrive on any threads; they are reduced one at a time.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Streams/AnyPublisher.hpp"
#include "Streams/CurrentValueSubject.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/HandleEvents.hpp"
#include "Streams/MergeMany.hpp"
#include "Streams/Prepend.hpp"
#include "Streams/ReceiveOn.hpp"
#include "Streams/Scan.hpp"
#include "Streams/Share.hpp"
#include "Streams/ShareReplay.hpp"
#include "Streams/SubscribeOn.hpp"

namespace FeedbackLoops {

template <typename State, typename Event, typename Failure = platform::Never>
using Feedback = std::function<platform::AnyPublisher<Event, Failure>(platform::AnyPublisher<State, Failure>)>;

template <typename Reduce, typename State, typename Event>
concept Reducer = std::is_invocable_r_v<State, const Reduce&, State, const Event&>;

template <typename State, typename Event, typename Failure, platform::Scheduler S, Reducer<State, Event> Reduce>
[[nodiscard]] platform::AnyPublisher<State, Failure> feedbackLoop(S scheduler, State initial, Reduce reduce,
                                                                 std::vector<Feedback<State, Event, Failure>> feedbacks) {
  platform::CurrentValueSubject<State, Failure> subject(initial);
  const auto stateStream =
      platform::AnyPublisher<State, Failure>(subject | platform::shareReplay() | platform::subscribeOn(scheduler));

  std::vector<platform::AnyPublisher<Event, Failure>> events;
  events.reserve(feedbacks.size());
  for (const auto& feedback : feedbacks) events.push_back(feedback(stateStream));

  return platform::mergeMany(std::move(events)) |
         platform::scan(initial, [reduce = std::move(reduce)](State state, const Event& event) -> State {
           return reduce(std::move(state), event);
         }) |
         platform::handleEvents().receiveOutput([subject](const State& state) { subject.send(state); }) |
         platform::subscribeOn(scheduler) | platform::prepend(initial) | platform::receiveOn(scheduler) |
         platform::share() | platform::eraseToAnyPublisher();
}

// The loop on the main-thread scheduler, for feedbacks that cannot fail.
template <typename State, typename Event, Reducer<State, Event> Reduce>
[[nodiscard]] platform::AnyPublisher<State, platform::Never> feedbackLoop(
    State initial, Reduce reduce, std::vector<Feedback<State, Event, platform::Never>> feedbacks) {
  return feedbackLoop<State, Event, platform::Never>(platform::MainThreadScheduler::shared(), std::move(initial),
                                                     std::move(reduce), std::move(feedbacks));
}

}  // namespace FeedbackLoops
