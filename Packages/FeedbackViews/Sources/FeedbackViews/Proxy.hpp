// Proxy<State, Event>: the handle a view gets from a running state machine: the state, read and
// written through a binding, and a function that sends an event. A proxy decides nothing: what a
// write or a send does is what its maker put into the binding and the send function.
//
//   state() / setState(s)        the binding's getter / setter, on every call
//   stateBinding()               the binding itself
//   send(e), sendFunction()      calls / reads the send function
//   member(&State::m)            a proxy of one member: writing it writes the whole state with
//                                the member replaced, through this binding; sends unchanged
//   mapEvent<NewEvent>(f)        the same binding; send(n) sends f(n) through this proxy
//   binding(toEvent)             a binding of the state whose writes become events: set(v)
//                                sends toEvent(v) if it yields one, and writes nothing itself
//   binding(&State::m, toEvent)  the same for one member (get reads the member)
//   binding(getter, toEvent)     the same for a derived value (get applies the getter)
//   scope<LocalEvent>(toLocalBinding, toEvent)
//                                a proxy of a part of the state with its own events: its binding
//                                is toLocalBinding(this binding), its send is send(toEvent(l))
// The three binding forms are told apart by their arguments: one function, a member pointer
// and a function, or two functions.
//
// A proxy holds no copy of the state: two reads may differ when the source changed between them.
// Copies share the binding's source and the send function; derived proxies and bindings hold a
// copy of this proxy. A proxy is usually got from FeedbackSystem<State, Event>::Proxy.
// Thread safety: none of its own; everything runs on the calling thread.
// Cost: a read or write is a binding call; a derived send is one extra call per level.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "DeclarativeUI/Binding.hpp"

namespace FeedbackViews {

template <typename State, typename Event>
class Proxy {
 public:
  using SendFunction = std::function<void(const Event&)>;

  Proxy(platform::Binding<State> state, SendFunction send) : state_(std::move(state)), send_(std::move(send)) {}

  [[nodiscard]] State state() const { return state_.value(); }
  void setState(const State& state) const { state_.setValue(state); }
  [[nodiscard]] const platform::Binding<State>& stateBinding() const { return state_; }

  void send(const Event& event) const { send_(event); }
  [[nodiscard]] const SendFunction& sendFunction() const { return send_; }

  // `pointer`: a pointer to a data member of State.
  template <typename Pointer>
    requires std::is_member_object_pointer_v<Pointer>
  [[nodiscard]] auto member(Pointer pointer) const {
    auto memberBinding = state_.member(pointer);
    return Proxy<typename decltype(memberBinding)::Value, Event>(memberBinding, send_);
  }

  // An accessor pair where a member pointer does not fit: get(const State&) -> Member,
  // set(State&, const Member&).
  template <typename Get, typename Set>
  [[nodiscard]] auto member(Get get, Set set) const {
    auto memberBinding = state_.member(std::move(get), std::move(set));
    return Proxy<typename decltype(memberBinding)::Value, Event>(memberBinding, send_);
  }

  template <typename NewEvent, typename Transform>
    requires std::is_invocable_r_v<Event, const Transform&, const NewEvent&>
  [[nodiscard]] Proxy<State, NewEvent> mapEvent(Transform transform) const {
    return Proxy<State, NewEvent>(state_, [send = send_, transform = std::move(transform)](const NewEvent& event) {
      send(transform(event));
    });
  }

  // Getter form: get applies `getter` to the current state; set sends toEvent(value) if any.
  template <typename Getter, typename ToEvent,
            typename Value = std::remove_cvref_t<std::invoke_result_t<const Getter&, const State&>>>
    requires(!std::is_member_pointer_v<Getter> &&
             std::is_convertible_v<std::invoke_result_t<const ToEvent&, const Value&>, std::optional<Event>>)
  [[nodiscard]] platform::Binding<Value> binding(Getter getter, ToEvent toEvent) const {
    return platform::Binding<Value>([state = state_, getter = std::move(getter)] { return getter(state.value()); },
                                    [send = send_, toEvent = std::move(toEvent)](const Value& value) {
                                      if (std::optional<Event> event = toEvent(value)) send(*event);
                                    });
  }

  // Member form: the getter form reading one member of the current state.
  template <typename Pointer, typename ToEvent>
    requires std::is_member_object_pointer_v<Pointer>
  [[nodiscard]] auto binding(Pointer pointer, ToEvent toEvent) const {
    using Value = std::remove_cvref_t<decltype(std::declval<const State&>().*pointer)>;
    return binding([pointer](const State& state) -> Value { return state.*pointer; }, std::move(toEvent));
  }

  // Event-only form: the getter form with the state itself.
  template <typename ToEvent>
  [[nodiscard]] platform::Binding<State> binding(ToEvent toEvent) const {
    return binding([](const State& state) { return state; }, std::move(toEvent));
  }

  template <typename LocalEvent, typename ToLocalBinding, typename ToEvent,
            typename LocalBinding = std::remove_cvref_t<std::invoke_result_t<const ToLocalBinding&, const platform::Binding<State>&>>>
    requires std::is_invocable_r_v<Event, const ToEvent&, const LocalEvent&>
  [[nodiscard]] auto scope(ToLocalBinding toLocalBinding, ToEvent toEvent) const {
    using LocalState = typename LocalBinding::Value;
    return Proxy<LocalState, LocalEvent>(toLocalBinding(state_), [send = send_, toEvent = std::move(toEvent)](const LocalEvent& event) {
      send(toEvent(event));
    });
  }

 private:
  platform::Binding<State> state_;
  SendFunction send_;
};

}  // namespace FeedbackViews
