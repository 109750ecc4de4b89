// Previews: a view written against a Proxy shown with a fixed or locally changing state.
//
//   PreviewSystem<State, Event>  a state holder with the surface of FeedbackSystem (published
//                                state, change publisher, proxy) but no loop: a send reduces at
//                                once, on the caller's thread. Made by make(initial, reduce) or
//                                make(initial) (a reduce that keeps the state).
//   Preview<State, Event, Content>
//                                a view that observes a PreviewSystem; its body is
//                                content(preview->proxy()), with a fresh proxy each time
// Both are usually named as FeedbackSystem<State, Event>::PreviewSystem and
// FeedbackSystem<State, Event>::Preview<Content>.
//
// The state, its publisher and objectWillChange are those of ObservableState, as in FeedbackSystem.
// PreviewSystem's proxy:  get reads `state`; set assigns it (reduce is not called); send(e)
// assigns reduce(state, e) before it returns. Every send and every write assigns the state, so
// its publisher (and objectWillChange) emits once each, also when the value is unchanged.
// Thread safety: none of its own beyond the published state's; views use it on the main thread.
// Cost: a send is one reduce and one publish.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "DeclarativeUI/ObservedObject.hpp"
#include "DeclarativeUI/View.hpp"
#include "FeedbackViews/ObservableState.hpp"
#include "FeedbackViews/Proxy.hpp"
#include "Streams/AnyPublisher.hpp"

namespace FeedbackViews {

template <typename State, typename Event>
class PreviewSystem : public details::ObservableState<State>,
                      public std::enable_shared_from_this<PreviewSystem<State, Event>> {
 public:
  using Reduce = std::function<State(const State&, const Event&)>;

  [[nodiscard]] static std::shared_ptr<PreviewSystem> make(State initial, Reduce reduce) {
    return std::shared_ptr<PreviewSystem>(new PreviewSystem(std::move(initial), std::move(reduce)));
  }
  // Sends keep the state as it is (and still publish it).
  [[nodiscard]] static std::shared_ptr<PreviewSystem> make(State initial) {
    return make(std::move(initial), [](const State& state, const Event&) { return state; });
  }

  // A new proxy on every call, acting on this object (which it keeps alive).
  [[nodiscard]] Proxy<State, Event> proxy() {
    const auto self = this->shared_from_this();
    return Proxy<State, Event>(platform::Binding<State>([self] { return self->state(); },
                                                        [self](const State& state) { self->setState(state); }),
                               [self](const Event& event) { self->setState(self->reduce_(self->state(), event)); });
  }

 private:
  PreviewSystem(State initial, Reduce reduce)
      : details::ObservableState<State>(std::move(initial)), reduce_(std::move(reduce)) {}

  Reduce reduce_;
};

template <typename State, typename Event, typename Content>
class Preview {
 public:
  using ContentFunction = std::function<Content(Proxy<State, Event>)>;

  Preview(std::shared_ptr<PreviewSystem<State, Event>> preview, ContentFunction makeContent)
      : preview_(std::move(preview)), content(std::move(makeContent)) {}

  [[nodiscard]] Content body() const { return content(preview_.wrappedValue().proxy()); }
  [[nodiscard]] std::vector<platform::ObjectChanges> observedObjects() const { return {preview_.changes()}; }
  [[nodiscard]] const std::shared_ptr<PreviewSystem<State, Event>>& preview() const { return preview_.object(); }

 private:
  platform::ObservedObject<PreviewSystem<State, Event>> preview_;

 public:
  ContentFunction content;
};

}  // namespace FeedbackViews
