// FeedbackSystem<State, Event>: one feedback loop run as an observable object, so that views can
// show its state and drive it.
//
//   make(...)            the six initializers (below); each starts the loop before it returns
//   state()              the current state, written by the loop on the loop's scheduler
//   statePublisher()     the state's publisher: the current state, then each new one
//   objectWillChange()   that publisher, made on first read and kept (setObjectWillChange and
//                        modifyObjectWillChange replace it); these four come from ObservableState
//   send(event)          the event into the loop, on the calling thread
//   proxy()              a new Proxy on every call: get reads state(); set sends the whole new
//                        state into the loop, which replaces the state without calling reduce;
//                        send is send(event)
//   publisher | forward(system)
//                        sends each value of a publisher that cannot fail into the system until
//                        the returned cancellable is cancelled or released
//
//   make(scheduler, initial, reduce, feedbacks)    make(initial, reduce, feedbacks)
//   make(scheduler, initial, reduce, requests, effects)
//   make(initial, reduce, requests, effects)
//   make(scheduler, initial, reduce, effects)      make(initial, reduce, effects)
//       (the last two only when State adopts Requests: requests come from state.requests())
// Without a scheduler the loop runs on the main-thread scheduler. The requests forms run one
// request feedback (set form), whose effects always deliver on the main-thread scheduler.
// Events and proxy writes pass through one subject into the loop, in the order sent; a proxy
// write replaces the state like a reduced one, so feedbacks see it too.
//
// The object lives for the rest of the process: the subscription that writes the loop's states
// into it holds it, and the loop never completes. Proxy, PreviewSystem and Preview<Content> are
// members of this class (aliases of the class templates of the same names in FeedbackViews, so
// that generic code can deduce State and Event from them).
// Thread safety: send, proxy writes and forward from any thread; the state is written on the
// loop's scheduler and may be read from any thread. Cost: a send is one subject send into the
// loop (see feedbackLoop).
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "FeedbackLoops/FallibleEffectPublisher.hpp"
#include "FeedbackLoops/FeedbackLoop.hpp"
#include "FeedbackLoops/RequestFeedback.hpp"
#include "FeedbackViews/ObservableState.hpp"
#include "FeedbackViews/Previews.hpp"
#include "FeedbackViews/Proxy.hpp"
#include "Streams/AnyCancellable.hpp"
#include "Streams/AnyPublisher.hpp"
#include "Streams/Assign.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/Map.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Published.hpp"
#include "Streams/Sink.hpp"

namespace FeedbackViews {

// A state that names the requests it needs (for the initializers that take only effects).
template <typename State>
concept Requests = requires(const State& state) {
  typename State::Request;
  { state.requests() } -> std::convertible_to<std::unordered_set<typename State::Request>>;
} && std::equality_comparable<typename State::Request> && requires(const typename State::Request& request) {
  { std::hash<typename State::Request>{}(request) } -> std::convertible_to<std::size_t>;
};

namespace details {

// Effects for the requests a state names itself (only for states that adopt Requests).
template <typename Effects, typename State, typename Event>
concept EffectsOfStateRequests =
    Requests<State> && std::is_invocable_r_v<FeedbackLoops::FallibleEffectPublisher<Event, platform::Never>, const Effects&,
                                             const typename State::Request&>;

}  // namespace details

template <typename State, typename Event>
class FeedbackSystem : public details::ObservableState<State>,
                       public std::enable_shared_from_this<FeedbackSystem<State, Event>> {
 public:
  using Proxy = FeedbackViews::Proxy<State, Event>;
  using PreviewSystem = FeedbackViews::PreviewSystem<State, Event>;
  template <typename Content>
  using Preview = FeedbackViews::Preview<State, Event, Content>;

  using Reduce = std::function<State(const State&, const Event&)>;
  using Feedback = FeedbackLoops::Feedback<State, Event, platform::Never>;
  using Effect = FeedbackLoops::FallibleEffectPublisher<Event, platform::Never>;

  template <platform::Scheduler S>
  [[nodiscard]] static std::shared_ptr<FeedbackSystem> make(S scheduler, State initial, Reduce reduce,
                                                            std::vector<Feedback> feedbacks) {
    auto system = std::shared_ptr<FeedbackSystem>(new FeedbackSystem(initial));
    system->start(std::move(scheduler), std::move(initial), std::move(reduce), std::move(feedbacks));
    return system;
  }

  [[nodiscard]] static std::shared_ptr<FeedbackSystem> make(State initial, Reduce reduce, std::vector<Feedback> feedbacks) {
    return make(platform::MainThreadScheduler::shared(), std::move(initial), std::move(reduce), std::move(feedbacks));
  }

  // requests: (const State&) -> std::unordered_set<Request>; effects: (const Request&) -> Effect.
  template <platform::Scheduler S, FeedbackLoops::SetRequests<State> RequestsFunction, typename Effects>
  [[nodiscard]] static std::shared_ptr<FeedbackSystem> make(S scheduler, State initial, Reduce reduce,
                                                            RequestsFunction requests, Effects effects) {
    return make(std::move(scheduler), std::move(initial), std::move(reduce),
                std::vector<Feedback>{FeedbackLoops::requestFeedback<State, Event>(std::move(requests), std::move(effects))});
  }

  template <FeedbackLoops::SetRequests<State> RequestsFunction, typename Effects>
  [[nodiscard]] static std::shared_ptr<FeedbackSystem> make(State initial, Reduce reduce, RequestsFunction requests,
                                                            Effects effects) {
    return make(platform::MainThreadScheduler::shared(), std::move(initial), std::move(reduce), std::move(requests),
                std::move(effects));
  }

  // effects: (const typename State::Request&) -> Effect.
  template <platform::Scheduler S, details::EffectsOfStateRequests<State, Event> Effects>
  [[nodiscard]] static std::shared_ptr<FeedbackSystem> make(S scheduler, State initial, Reduce reduce, Effects effects) {
    return make(std::move(scheduler), std::move(initial), std::move(reduce),
                [](const State& state) { return std::unordered_set<typename State::Request>(state.requests()); },
                std::move(effects));
  }

  template <details::EffectsOfStateRequests<State, Event> Effects>
  [[nodiscard]] static std::shared_ptr<FeedbackSystem> make(State initial, Reduce reduce, Effects effects) {
    return make(platform::MainThreadScheduler::shared(), std::move(initial), std::move(reduce), std::move(effects));
  }

  FeedbackSystem(const FeedbackSystem&) = delete;
  FeedbackSystem& operator=(const FeedbackSystem&) = delete;

  void send(const Event& event) const { dispatcher_.send(BindableEvent::event(event)); }

  [[nodiscard]] Proxy proxy() const {
    const auto self = this->shared_from_this();
    return Proxy(platform::Binding<State>([self] { return self->state(); },
                                          [self](const State& state) { self->dispatcher_.send(BindableEvent::state(state)); }),
                 [self](const Event& event) { self->send(event); });
  }

 private:
  // What enters the loop: an event to reduce, or a whole state written through a proxy.
  class BindableEvent {
   public:
    [[nodiscard]] static BindableEvent event(Event value) { return BindableEvent(std::in_place_index<0>, std::move(value)); }
    [[nodiscard]] static BindableEvent state(State value) { return BindableEvent(std::in_place_index<1>, std::move(value)); }

    // The event to reduce, or nothing for a written state.
    [[nodiscard]] const Event* eventToReduce() const { return payload_.index() == 0 ? &std::get<0>(payload_) : nullptr; }
    [[nodiscard]] const State& writtenState() const { return std::get<1>(payload_); }

   private:
    template <std::size_t Index, typename Value>
    BindableEvent(std::in_place_index_t<Index> index, Value value) : payload_(index, std::move(value)) {}
    std::variant<Event, State> payload_;
  };

  explicit FeedbackSystem(const State& initial) : details::ObservableState<State>(initial) {}

  template <platform::Scheduler S>
  void start(S scheduler, State initial, Reduce reduce, std::vector<Feedback> feedbacks) {
    std::vector<FeedbackLoops::Feedback<State, BindableEvent, platform::Never>> loopFeedbacks;
    loopFeedbacks.reserve(feedbacks.size() + 1);
    loopFeedbacks.push_back([dispatcher = dispatcher_](const platform::AnyPublisher<State, platform::Never>&) {
      return platform::AnyPublisher<BindableEvent, platform::Never>(dispatcher);
    });
    for (auto& feedback : feedbacks) {
      loopFeedbacks.push_back([feedback = std::move(feedback)](const platform::AnyPublisher<State, platform::Never>& states) {
        return feedback(states) | platform::map([](const Event& event) { return BindableEvent::event(event); }) |
               platform::eraseToAnyPublisher();
      });
    }
    auto bindableReduce = [reduce = std::move(reduce)](const State& state, const BindableEvent& input) -> State {
      if (const Event* event = input.eventToReduce()) return reduce(state, *event);
      return input.writtenState();
    };
    retain_ = FeedbackLoops::feedbackLoop<State, BindableEvent, platform::Never>(
                  std::move(scheduler), std::move(initial), std::move(bindableReduce), std::move(loopFeedbacks)) |
              platform::assign(&FeedbackSystem::state_, this->shared_from_this());
  }

  std::optional<platform::AnyCancellable> retain_;  // absent only while make() runs
  platform::PassthroughSubject<BindableEvent, platform::Never> dispatcher_;
};

namespace details {

using platform::operator|;  // chaining onto publishers of any namespace

template <typename State, typename Event>
struct Forward {
  std::shared_ptr<FeedbackSystem<State, Event>> system;

  template <platform::Publisher P>
    requires(std::is_same_v<typename P::Failure, platform::Never> && std::is_same_v<typename P::Output, Event>)
  [[nodiscard]] platform::AnyCancellable operator()(const P& publisher) const {
    return publisher | platform::sink([system = system](const Event& event) { system->send(event); });
  }
};

}  // namespace details

// publisher | forward(system): each value sent into the system, in arrival order, until the
// returned cancellable is cancelled or released. The subscription holds the system.
template <typename State, typename Event>
[[nodiscard]] details::Forward<State, Event> forward(std::shared_ptr<FeedbackSystem<State, Event>> system) {
  return {std::move(system)};
}

}  // namespace FeedbackViews
