// The feedback-loop system on main-thread streams: a state machine whose events come from
// feedbacks that watch its states.
//
//   Reducer<State, Event>    (state, event) -> the next state.
//   Feedback<State, Event>   the loop's replaying state stream -> a stream of events.
//   system(initialState, reduce, feedbacks)   the loop's replaying main-thread state stream.
//
// The loop connects when the first subscriber arrives; the stream's subscribers share one
// loop, and after the last one has left the next subscriber starts a new loop from the
// initial state. On connecting, each feedback is called once with the loop's state stream,
// which holds the initial state, and its events are subscribed: the feedbacks see the initial
// state first. Then the subscribers get the initial state, and for every event, in the order
// of arrival, the reduced state; the feedbacks see each new state before the subscribers do.
//
// Reduction runs on the main thread, one event at a time. An event that arrives while a state
// is being handed out (a feedback that answers a state at once) waits until that state has
// reached everyone: the loop drains its events instead of reducing inside a delivery, so every
// subscriber sees the states in the order they were made.
//
// Unlike the suite's feedback-loop module this knows no requests, effects or lifetimes: it is
// the bare operator the logging layer runs its reducers on.
//
// Thread safety: subscribe and cancel from any thread; reducers and feedbacks are called on
// the main thread only. A subscriber on another thread gets its states through the main queue.
// Cost: per event one reduction and two copies of the new state (one for the feedbacks, one
// for the subscribers); per connection one call of every feedback.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Locks/ThreadSafety.hpp"
#include "Streams/CurrentValueSubject.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/MainThreadStream.hpp"
#include "Streams/Sink.hpp"

namespace platform {

template <typename State, typename Event>
using Reducer = std::function<State(const State&, const Event&)>;

template <typename State, typename Event>
using Feedback = std::function<MainThreadSignal<Event>(const MainThreadStream<State>&)>;

namespace details {

template <typename State, typename Event>
struct FeedbackLoopDefinition {
  State initialState;
  Reducer<State, Event> reduce;
  std::vector<Feedback<State, Event>> feedbacks;
};

// One running loop: the subscription its one subscriber (the shared stream's connection)
// holds. Everything but request and cancel runs on the main thread.
template <typename State, typename Event>
class FeedbackLoop final : public Subscription, public std::enable_shared_from_this<FeedbackLoop<State, Event>> {
 public:
  using Definition = FeedbackLoopDefinition<State, Event>;

  FeedbackLoop(SubscriberPointer<State, Never> downstream, std::shared_ptr<const Definition> definition)
      : downstream_(std::move(downstream)), definition_(std::move(definition)), state_(definition_->initialState) {}

  void request(Demand demand) override {
    if (demand.isNone()) return;
    MainThreadScheduler::shared().schedule([self = this->shared_from_this(), demand] {
      self->demand_ += demand;
      if (self->started_) {
        self->drain();
      } else {
        self->start();
      }
    });
  }

  void cancel() override {
    std::vector<std::shared_ptr<EventListener>> listeners;
    {
      MutexLock lock(mutex_);
      if (cancelled_.exchange(true)) return;
      listeners.swap(listeners_);
    }
    for (const auto& listener : listeners) listener->cancel();
  }

  [[nodiscard]] std::string description() const override { return "FeedbackLoop"; }

 private:
  // One feedback's events, handed to the loop, which the listener does not keep alive.
  using EventListener = Sink<Event, Never>;

  // Main thread. The feedbacks connect first (and see the initial state); events they send
  // meanwhile wait behind the initial state.
  void start() {
    started_ = true;
    if (cancelled_.load()) return;  // cancelled while the start waited for the main queue
    draining_ = true;
    states_.emplace(definition_->initialState);
    const MainThreadStream<State> stateStream = *states_ | asMainThreadStream();
    for (const auto& feedback : definition_->feedbacks) {
      auto listener = std::make_shared<EventListener>(nullptr, [loop = this->weak_from_this()](const Event& event) {
        if (auto running = loop.lock()) running->receive(event);
      });
      {
        MutexLock lock(mutex_);
        if (cancelled_.load()) break;
        listeners_.push_back(listener);
      }
      feedback(stateStream).subscribe(listener);
    }
    outbox_.push_front(definition_->initialState);
    draining_ = false;
    drain();
  }

  // Main thread.
  void receive(const Event& event) {
    if (cancelled_.load()) return;
    pending_.push_back(event);
    drain();
  }

  // Main thread. The first caller that finds the loop idle hands out every state that has
  // demand and reduces every waiting event; a call from inside a delivery leaves its work here.
  void drain() {
    if (draining_) return;
    draining_ = true;
    while (!cancelled_.load()) {
      if (!outbox_.empty() && !demand_.isNone()) {
        const State next = std::move(outbox_.front());
        outbox_.pop_front();
        demand_.consumeOne();
        demand_ += downstream_->receiveValue(next);
      } else if (!pending_.empty()) {
        const Event event = std::move(pending_.front());
        pending_.pop_front();
        state_ = definition_->reduce(state_, event);
        states_->send(state_);  // the feedbacks first
        outbox_.push_back(state_);
      } else {
        break;
      }
    }
    draining_ = false;
  }

  const SubscriberPointer<State, Never> downstream_;
  const std::shared_ptr<const Definition> definition_;

  Mutex mutex_;
  std::vector<std::shared_ptr<EventListener>> listeners_ TARVO_GUARDED_BY(mutex_);
  std::atomic<bool> cancelled_{false};

  // Main thread only.
  bool started_ = false;
  bool draining_ = false;
  Demand demand_ = Demand::none();
  State state_;
  std::optional<CurrentValueSubject<State>> states_;
  std::deque<Event> pending_;
  std::deque<State> outbox_;
};

// Every subscription runs its own loop; system() shares one among the stream's subscribers.
template <typename State, typename Event>
class FeedbackLoopPublisher {
 public:
  using Output = State;
  using Failure = Never;

  explicit FeedbackLoopPublisher(std::shared_ptr<const FeedbackLoopDefinition<State, Event>> definition)
      : definition_(std::move(definition)) {}

  void subscribe(SubscriberPointer<State, Never> subscriber) const {
    auto loop = std::make_shared<FeedbackLoop<State, Event>>(subscriber, definition_);
    subscriber->receiveSubscription(std::move(loop));
  }

 private:
  std::shared_ptr<const FeedbackLoopDefinition<State, Event>> definition_;
};

}  // namespace details

// The replaying main-thread stream of the loop's states (see the top of this header). A
// reducer or feedback given as a lambda needs the types named: system<State, Event>(...).
template <typename State, typename Event>
[[nodiscard]] MainThreadStream<State> system(State initialState, Reducer<State, Event> reduce,
                                             std::vector<Feedback<State, Event>> feedbacks) {
  auto definition = std::make_shared<const details::FeedbackLoopDefinition<State, Event>>(
      details::FeedbackLoopDefinition<State, Event>{std::move(initialState), std::move(reduce), std::move(feedbacks)});
  return MainThreadStream<State>(details::FeedbackLoopPublisher<State, Event>(std::move(definition)));
}

}  // namespace platform
