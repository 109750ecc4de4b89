// Test feedbacks: events from a subject the test sends into, and a feedback that watches the
// states and may answer each with an event at once.
#pragma once

#include <functional>
#include <optional>

#include "ReactiveFeedback/System.hpp"
#include "Streams/Create.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Sink.hpp"

namespace reactive_feedback_test {

using platform::Feedback;

// The events the test sends into `events`.
template <typename State, typename Event>
Feedback<State, Event> fromSubject(platform::PassthroughSubject<Event> events) {
  return [events](const platform::MainThreadStream<State>&) { return events | platform::asMainThreadSignal(); };
}

// Sees every state; the answer, when present, is sent as an event at once (inside the delivery
// of the state).
template <typename State, typename Event>
Feedback<State, Event> answering(std::function<std::optional<Event>(const State&)> answer) {
  return [answer](const platform::MainThreadStream<State>& states) {
    return platform::create<Event>([states, answer](platform::Emitter<Event, platform::Never> emitter) {
             return states | platform::sink([answer, emitter](const State& state) {
                      if (auto event = answer(state)) emitter.send(*event);
                    });
           }) |
           platform::asMainThreadSignal();
  };
}

}  // namespace reactive_feedback_test
