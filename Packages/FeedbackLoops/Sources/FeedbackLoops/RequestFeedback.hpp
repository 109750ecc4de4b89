// Request feedbacks: feedbacks that keep exactly one effect running per requested identifier.
//
// For every state the requests function names the requests that should be in progress; a new
// identifier starts its effect, one that stays keeps its effect (which sees a changed request
// through its latest-request publisher), one that is gone has its effect cancelled. The events
// of all running effects are the feedback's events (see RequestLifetimeTracking for the rules).
//
//   requestFeedback<State, Event[, Failure]>(scheduler, requests, effects)
//       dictionary form: requests(state) -> std::unordered_map<RequestID, Request>;
//       effects(request, latestRequest) -> FallibleEffectPublisher<Event, Failure>
//   requestFeedback<State, Event>(requests, effects)
//       the same on the main-thread scheduler, Failure = Never
//   requestFeedback<State, Event[, Failure]>(scheduler, requests, effects)
//       set form: requests(state) -> std::unordered_set<Request> (a request is its own
//       identifier); effects(request) -> FallibleEffectPublisher<Event, Failure>
//   requestFeedback<State, Event>(requests, effects)
//       the set form on the main-thread scheduler, Failure = Never
//   requestFeedbackOnContext<S, State, Event[, Failure]>(requests, effects)
//       the dictionary form as a function of an ObservableSchedulerContext (its scheduler is
//       the effects' scheduler)
// The forms are told apart by whether a scheduler comes first (argument count) and by the type
// the requests function returns (a map or a set); State, Event and Failure are named explicitly
// because they cannot be deduced from function objects.
//
// Effects are delivered through receiveOn(scheduler). A completion of the state publisher goes
// to the feedback's subscriber at once and leaves the running effects alone; cancelling the
// feedback's subscription cancels every effect.
// Cost: per subscription one tracking (one AsyncSynchronized); per state one call of the
// requests function and one update mutation.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "FeedbackLoops/FallibleEffectPublisher.hpp"
#include "FeedbackLoops/FeedbackLoop.hpp"
#include "FeedbackLoops/ObservableSchedulerContext.hpp"
#include "FeedbackLoops/RequestLifetimeTracking.hpp"
#include "Streams/AnyCancellable.hpp"
#include "Streams/AnyPublisher.hpp"
#include "Streams/AnySubscriber.hpp"
#include "Streams/Create.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/Map.hpp"
#include "Streams/Sink.hpp"

namespace FeedbackLoops {

namespace details {

template <typename T>
struct RequestDictionary : std::false_type {};
template <typename Identifier, typename Value>
struct RequestDictionary<std::unordered_map<Identifier, Value>> : std::true_type {
  using RequestID = Identifier;
  using Request = Value;
};

template <typename T>
struct RequestSet : std::false_type {};
template <typename Value>
struct RequestSet<std::unordered_set<Value>> : std::true_type {
  using Request = Value;
};

template <typename Requests, typename State>
using RequestsResult = std::remove_cvref_t<std::invoke_result_t<const Requests&, const State&>>;

}  // namespace details

template <typename Requests, typename State>
concept DictionaryRequests =
    std::is_invocable_v<const Requests&, const State&> && details::RequestDictionary<details::RequestsResult<Requests, State>>::value;

template <typename Requests, typename State>
concept SetRequests =
    std::is_invocable_v<const Requests&, const State&> && details::RequestSet<details::RequestsResult<Requests, State>>::value;

// A feedback over an ObservableSchedulerContext instead of a plain state publisher.
template <platform::Scheduler S, typename State, typename Event, typename Failure>
using ContextFeedback = std::function<platform::AnyPublisher<Event, Failure>(ObservableSchedulerContext<S, State, Failure>)>;

namespace details {

// The dictionary form once its functions are std::functions: compiled once per scheduler,
// state, event, failure and request types, not again for every pair of functions passed.
template <platform::Scheduler S, typename State, typename Event, typename Failure, typename RequestID, typename Request>
[[nodiscard]] ContextFeedback<S, State, Event, Failure> requestFeedbackOnContext(
    std::function<std::unordered_map<RequestID, Request>(const State&)> requestsOfState,
    typename RequestLifetimeTracking<S, Request, RequestID, Event, Failure>::Effects effectsOfRequest) {
  using Dictionary = std::unordered_map<RequestID, Request>;
  using Tracking = RequestLifetimeTracking<S, Request, RequestID, Event, Failure>;
  return [requestsOfState = std::move(requestsOfState),
          effectsOfRequest = std::move(effectsOfRequest)](ObservableSchedulerContext<S, State, Failure> context) {
    return platform::AnyPublisher<Event, Failure>(platform::create<Event, Failure>(
        [requestsOfState, effectsOfRequest, context](platform::Emitter<Event, Failure> downstream) {
          auto events = std::make_shared<platform::Sink<Event, Failure>>(
              [downstream](const platform::Completion<Failure>& completion) { downstream.send(completion); },
              [downstream](const Event& event) { downstream.send(event); });
          const Tracking tracking(effectsOfRequest, context.scheduler, platform::AnySubscriber<Event, Failure>(events));
          auto stateSubscription = std::make_shared<platform::AnyCancellable>(
              context.source | platform::map(requestsOfState) |
              platform::sink([downstream](const platform::Completion<Failure>& completion) { downstream.send(completion); },
                             [tracking](const Dictionary& requested) { tracking.updateRequests(requested); }));
          return platform::AnyCancellable([tracking, stateSubscription] {
            tracking.cancel();
            stateSubscription->cancel();
          });
        }));
  };
}

}  // namespace details

template <platform::Scheduler S, typename State, typename Event, typename Failure = platform::Never,
          DictionaryRequests<State> RequestsFunction, typename EffectsFunction>
[[nodiscard]] ContextFeedback<S, State, Event, Failure> requestFeedbackOnContext(RequestsFunction requests,
                                                                                EffectsFunction effects) {
  using Requested = details::RequestDictionary<details::RequestsResult<RequestsFunction, State>>;
  using RequestID = typename Requested::RequestID;
  using Request = typename Requested::Request;
  using Tracking = RequestLifetimeTracking<S, Request, RequestID, Event, Failure>;
  static_assert(std::is_convertible_v<EffectsFunction, typename Tracking::Effects>,
                "effects: (const Request&, AnyPublisher<Request, Failure>) -> FallibleEffectPublisher<Event, Failure>");
  return details::requestFeedbackOnContext<S, State, Event, Failure, RequestID, Request>(std::move(requests),
                                                                                         std::move(effects));
}

// Dictionary form on `scheduler`.
template <typename State, typename Event, typename Failure = platform::Never, platform::Scheduler S,
          DictionaryRequests<State> RequestsFunction, typename EffectsFunction>
[[nodiscard]] Feedback<State, Event, Failure> requestFeedback(S scheduler, RequestsFunction requests, EffectsFunction effects) {
  auto onContext = requestFeedbackOnContext<S, State, Event, Failure>(std::move(requests), std::move(effects));
  return [scheduler, onContext](platform::AnyPublisher<State, Failure> source) {
    return onContext(ObservableSchedulerContext<S, State, Failure>(std::move(source), scheduler));
  };
}

// Set form on `scheduler`: each request is its own identifier; effects never see a
// latest-request publisher.
template <typename State, typename Event, typename Failure = platform::Never, platform::Scheduler S,
          SetRequests<State> RequestsFunction, typename EffectsFunction>
[[nodiscard]] Feedback<State, Event, Failure> requestFeedback(S scheduler, RequestsFunction requests, EffectsFunction effects) {
  using Request = typename details::RequestSet<details::RequestsResult<RequestsFunction, State>>::Request;
  static_assert(std::is_invocable_r_v<FallibleEffectPublisher<Event, Failure>, const EffectsFunction&, const Request&>,
                "effects: (const Request&) -> FallibleEffectPublisher<Event, Failure>");
  return requestFeedback<State, Event, Failure>(
      std::move(scheduler),
      [requests = std::move(requests)](const State& state) {
        std::unordered_map<Request, Request> requested;
        for (const auto& request : requests(state)) requested.emplace(request, request);
        return requested;
      },
      [effects = std::move(effects)](const Request& request, const platform::AnyPublisher<Request, Failure>&) {
        return FallibleEffectPublisher<Event, Failure>(effects(request));
      });
}

// Either form on the main-thread scheduler, for effects that cannot fail.
template <typename State, typename Event, typename RequestsFunction, typename EffectsFunction>
  requires(DictionaryRequests<RequestsFunction, State> || SetRequests<RequestsFunction, State>)
[[nodiscard]] Feedback<State, Event, platform::Never> requestFeedback(RequestsFunction requests, EffectsFunction effects) {
  return requestFeedback<State, Event, platform::Never>(platform::MainThreadScheduler::shared(), std::move(requests),
                                                        std::move(effects));
}

}  // namespace FeedbackLoops
