// Feedback-loop state machines made visible in the log.
//
//   logging(logger, metadata, level, effects)   an effects function that logs
//                   "Request: <request>" before it calls `effects` with the request.
//   logging(logger, reduce, level, metadata)    a reducer that logs
//                   "reduced: <event>,\ninto: <stateDiff(old, new)>" after each reduction.
//   stateDiff(old, new)  "unchanged" when the two renderings are equal; else a line feed and
//                   the old rendering's lines, each prefixed "  ", with removed lines marked
//                   "- " and added lines "+ " (a shortest edit script of the lines, compared
//                   without surrounding whitespace).
//   prettyDescriber()    the one describer of these messages: multi-line, indent 4, the time
//                   zone current when it is made, RedactingMirrorProvider; made on first use.
//   RedactingMirrorProvider  a value adopting Util::Redacted (by its dynamic type) shows its
//                   children with those named by redacting() as "[REDACTED]" and without a
//                   child "redacting", at any depth of the rendering.
//   combinedSystem(initialState, reducers, feedbacks)  the feedback-loop system with the
//                   reducers applied one after the other, each to its predecessor's result.
//
// The wrappers keep copies of the logger, level and metadata they were made with. They
// change nothing of what the wrapped function returns, and call it on the caller's thread.
// Records come from the functions "logging(metadata:level:_:)" (line 31) and
// "logging(reduce:level:metadata:)" (line 40) of Logger+Feedback.cpp, with the source "Core".
//
// Level: tested on the logging queue when the record runs, as for every record of the Logger,
// so the level then decides: a level lowered after the call and before the record runs lets
// it through, one raised in between holds it back.
//
// Cost for the caller, at any level: one copy of the request (or of event, old and new
// state, together in one allocation) and one queued record. Rendering and the difference run
// later on the logging queue, and not at all for a record below the level then. A state held
// by std::shared_ptr is therefore rendered as it is when the queue gets to it.
//
// Thread safety: everything may be used from any thread; the values handed to the wrappers
// are read again on the logging queue, so what they share must be safe to read there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Orvalis/PrettyDescriber.hpp"
#include "ReactiveFeedback/System.hpp"
#include "Reflection/Reflection.hpp"
#include "Streams/MainThreadStream.hpp"
#include "TarvoLogging/Core/Facade.hpp"
#include "TarvoLogging/Core/Logger.hpp"
#include "Util/Combinators.hpp"

namespace TarvoLogging {

struct RedactingMirrorProvider final : Orvalis::MirrorProvider {
  RedactingMirrorProvider() = default;
  [[nodiscard]] platform::Mirror reflect(const platform::AnyValue& value) const override;
};

[[nodiscard]] const Orvalis::PrettyDescriber& prettyDescriber();

// The difference of two values of one type, as the reducer's record shows it. Renders both:
// costs two renderings and a line difference (LineDifference.hpp), memory linear in the lines.
[[nodiscard]] std::string stateDiff(const platform::AnyValue& oldState, const platform::AnyValue& newState);
// The same for two renderings already made.
[[nodiscard]] std::string renderingDiff(std::string_view oldRendering, std::string_view newRendering);

namespace details {

[[nodiscard]] SourceLocation effectsLoggingLocation();
[[nodiscard]] SourceLocation reducerLoggingLocation();
[[nodiscard]] std::string requestMessage(const platform::AnyValue& request);
[[nodiscard]] std::string reductionMessage(const platform::AnyValue& event, const platform::AnyValue& oldState,
                                           const platform::AnyValue& newState);

// Event, old and new state of one reduction, copied once into one allocation; the record
// renders them on the queue through views that share it.
template <typename State, typename Event>
struct Reduction {
  Reduction(const Event& reduced, const State& before, const State& after)
      : event(reduced), oldState(before), newState(after) {}
  Event event;
  State oldState;
  State newState;
};

// The wrappers' metadata, shared by all their records: a record copies it on the queue only.
using SharedMetadata = std::shared_ptr<const std::optional<Metadata>>;
[[nodiscard]] inline auto deferredMetadata(SharedMetadata metadata) {
  return [metadata = std::move(metadata)]() -> std::optional<Metadata> { return *metadata; };
}

}  // namespace details

// Effects: a request to the stream of events its effect sends.
template <typename Request, typename Event>
using Effects = std::function<platform::MainThreadSignal<Event>(Request)>;

// The record goes out before `effects` runs, also when it then returns an empty stream.
template <typename Request, typename Event>
[[nodiscard]] Effects<Request, Event> logging(const Logger& logger, std::optional<Metadata> metadata, Level level,
                                              Effects<Request, Event> effects) {
  auto shared = std::make_shared<const std::optional<Metadata>>(std::move(metadata));
  auto logRequest = [logger, level, shared](const Request& request) {
    logger.log(level, [request = platform::AnyValue(request)] { return details::requestMessage(request); },
               details::deferredMetadata(shared), NoSource{}, details::effectsLoggingLocation());
  };
  return Util::wrapped<Request, platform::MainThreadSignal<Event>>(std::move(effects), std::move(logRequest));
}

template <typename State, typename Event>
[[nodiscard]] platform::Reducer<State, Event> logging(const Logger& logger, platform::Reducer<State, Event> reduce,
                                                      Level level, std::optional<Metadata> metadata = std::nullopt) {
  auto shared = std::make_shared<const std::optional<Metadata>>(std::move(metadata));
  return [logger, reduce = std::move(reduce), level, shared](const State& state, const Event& event) -> State {
    State next = reduce(state, event);
    logger.log(level,
               [reduction = std::make_shared<const details::Reduction<State, Event>>(event, state, next)] {
                 using platform::AnyValue;
                 return details::reductionMessage(AnyValue::borrowing(reduction, reduction->event),
                                                  AnyValue::borrowing(reduction, reduction->oldState),
                                                  AnyValue::borrowing(reduction, reduction->newState));
               },
               details::deferredMetadata(shared), NoSource{}, details::reducerLoggingLocation());
    return next;
  };
}

namespace details {

// Applies the reducers in list order, each to its predecessor's result. An empty list leaves
// the state as it is: every event gives the same state again.
template <typename State, typename Event>
[[nodiscard]] platform::Reducer<State, Event> combinedReducer(std::vector<platform::Reducer<State, Event>> reducers) {
  if (reducers.empty()) return [](const State& state, const Event&) { return state; };
  if (reducers.size() == 1) return std::move(reducers.front());
  return [reducers = std::move(reducers)](const State& state, const Event& event) {
    State result = reducers.front()(state, event);
    for (std::size_t index = 1; index < reducers.size(); ++index) result = reducers[index](result, event);
    return result;
  };
}

}  // namespace details

// The feedback-loop system (ReactiveFeedback/System.hpp) over the combined reducers.
template <typename State, typename Event>
[[nodiscard]] platform::MainThreadStream<State> combinedSystem(State initialState,
                                                               std::vector<platform::Reducer<State, Event>> reducers,
                                                               std::vector<platform::Feedback<State, Event>> feedbacks) {
  return platform::system<State, Event>(std::move(initialState), details::combinedReducer(std::move(reducers)),
                                        std::move(feedbacks));
}

}  // namespace TarvoLogging
