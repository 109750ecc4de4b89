// RequestLifetimeTracking: the engine behind one subscription of a request feedback. It keeps
// one running effect (a lifetime) per requested identifier and passes the effects' events on.
//
//   updateRequests(requests)   per identifier: new -> its effect is started; kept with an equal
//                              request -> nothing; kept with a changed request -> the request goes
//                              to the running effect's latest-request publisher (no restart);
//                              gone -> its effect is cancelled. New effects start before stale
//                              ones are cancelled.
//   cancel()                   cancels every effect; from then on nothing is started or passed on.
//   deliverValue/Failure       an effect's output: passed to `subscriber` only while its lifetime
//                              is the current one for its identifier and the tracking is not
//                              cancelled; otherwise dropped. A finished effect passes nothing and
//                              keeps its lifetime until its identifier leaves the requests.
//
// Every change of the table and every pass of output is a mutation of one AsyncSynchronized:
// they run one at a time, in submission order, on whichever thread is draining, never under a
// lock. Output an effect emits while it is being started (inside the update) runs after the
// update, when its lifetime is already in the table.
//
// A record: copies share the one table (the functions that use the tracking hold copies).
// Thread safety: every operation from any thread; none waits for another thread.
// Cost: per update O(requested + running) lookups, plus one effect start per new identifier;
// per delivered event one mutation (one std::function holding the event).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FeedbackLoops/AsyncSynchronized.hpp"
#include "FeedbackLoops/FallibleEffectPublisher.hpp"
#include "Streams/AnyCancellable.hpp"
#include "Streams/AnyPublisher.hpp"
#include "Streams/AnySubscriber.hpp"
#include "Streams/CurrentValueSubject.hpp"
#include "Streams/ReceiveOn.hpp"
#include "Streams/Sink.hpp"

namespace FeedbackLoops {

template <platform::Scheduler S, typename Request, typename RequestID, typename Event, typename Failure>
struct RequestLifetimeTracking {
  // The effect for a request, given the request it starts with and the publisher of the latest
  // request of its identifier.
  using Effects = std::function<FallibleEffectPublisher<Event, Failure>(const Request&, platform::AnyPublisher<Request, Failure>)>;
  using Requests = std::unordered_map<RequestID, Request>;

  // The identity of one lifetime: compared by address, never reused while held.
  class LifetimeToken {
   public:
    LifetimeToken() = default;
    LifetimeToken(const LifetimeToken&) = delete;
    LifetimeToken& operator=(const LifetimeToken&) = delete;
  };
  using Token = std::shared_ptr<const LifetimeToken>;

  struct Lifetime {
    std::shared_ptr<platform::AnyCancellable> subscription;  // cancelling it cancels the effect
    Token lifetimeIdentifier;
    platform::CurrentValueSubject<Request, Failure> latestRequest;
  };

  struct TrackingState {
    bool isCancelled = false;
    std::unordered_map<RequestID, Lifetime> lifetimeByIdentifier;
  };

  template <typename SubscriberType>
  RequestLifetimeTracking(Effects effectsFunction, S effectScheduler, SubscriberType eventSubscriber)
      : state(std::make_shared<AsyncSynchronized<TrackingState>>(TrackingState{})),
        effects(std::move(effectsFunction)),
        scheduler(std::move(effectScheduler)),
        subscriber(erase(std::move(eventSubscriber))) {}

  void updateRequests(Requests requests) const {
    const auto synchronized = state;  // alive until the drain this call may run has ended
    synchronized->perform([self = *this, requests = std::move(requests)](TrackingState& tracking) {
      self.update(tracking, requests);
    });
  }

  void cancel() const {
    const auto synchronized = state;
    synchronized->perform([](TrackingState& tracking) {
      for (auto& [identifier, lifetime] : tracking.lifetimeByIdentifier) lifetime.subscription->cancel();
      tracking = TrackingState{true, {}};
    });
  }

  void deliverValue(const RequestID& identifier, const Token& token, const Event& value) const {
    const auto synchronized = state;
    synchronized->perform([subscriber = subscriber, identifier, token, value](TrackingState& tracking) {
      if (isCurrent(tracking, identifier, token)) (void)subscriber.receiveValue(value);
    });
  }

  // A finished effect passes nothing on; a failure is passed on like a value.
  void deliverFailure(const RequestID& identifier, const Token& token, const platform::Completion<Failure>& completion) const {
    if (completion.isFinished()) return;
    const auto synchronized = state;
    synchronized->perform([subscriber = subscriber, identifier, token, completion](TrackingState& tracking) {
      if (isCurrent(tracking, identifier, token)) subscriber.receiveCompletion(completion);
    });
  }

  std::shared_ptr<AsyncSynchronized<TrackingState>> state;
  Effects effects;
  S scheduler;
  platform::AnySubscriber<Event, Failure> subscriber;

 private:
  template <typename SubscriberType>
  static platform::AnySubscriber<Event, Failure> erase(SubscriberType eventSubscriber) {
    if constexpr (std::is_same_v<SubscriberType, platform::AnySubscriber<Event, Failure>>) {
      return eventSubscriber;
    } else {
      return platform::AnySubscriber<Event, Failure>(platform::SubscriberPointer<Event, Failure>(std::move(eventSubscriber)));
    }
  }

  static bool isCurrent(const TrackingState& tracking, const RequestID& identifier, const Token& token) {
    if (tracking.isCancelled) return false;
    const auto found = tracking.lifetimeByIdentifier.find(identifier);
    return found != tracking.lifetimeByIdentifier.end() && found->second.lifetimeIdentifier == token;
  }

  // The update mutation.
  void update(TrackingState& tracking, const Requests& requests) const {
    if (tracking.isCancelled) return;
    auto& lifetimes = tracking.lifetimeByIdentifier;
    for (const auto& [identifier, request] : requests) {
      if (const auto found = lifetimes.find(identifier); found != lifetimes.end()) {
        auto& latestRequest = found->second.latestRequest;
        if (!(latestRequest.value() == request)) latestRequest.send(request);
        continue;
      }
      start(lifetimes, identifier, request);
    }
    // Every stale lifetime leaves the table before the first of them is cancelled.
    std::vector<Lifetime> stale;
    for (auto each = lifetimes.begin(); each != lifetimes.end();) {
      if (requests.contains(each->first)) {
        ++each;
      } else {
        stale.push_back(std::move(each->second));
        each = lifetimes.erase(each);
      }
    }
    for (auto& lifetime : stale) lifetime.subscription->cancel();
  }

  void start(std::unordered_map<RequestID, Lifetime>& lifetimes, const RequestID& identifier, const Request& request) const {
    // Only mutations touch the cell, one at a time: it needs no lock.
    auto cell = std::make_shared<std::optional<platform::AnyCancellable>>();
    auto subscription = std::make_shared<platform::AnyCancellable>([cell] {
      if (*cell) (*cell)->cancel();
    });
    platform::CurrentValueSubject<Request, Failure> latestRequest(request);
    auto token = std::make_shared<const LifetimeToken>();
    lifetimes.emplace(identifier, Lifetime{subscription, token, latestRequest});
    auto effect = effects(request, platform::AnyPublisher<Request, Failure>(latestRequest));
    *cell = std::move(effect) | platform::receiveOn(scheduler) |
            platform::sink(
                [self = *this, identifier, token](const platform::Completion<Failure>& completion) {
                  self.deliverFailure(identifier, token, completion);
                },
                [self = *this, identifier, token](const Event& value) { self.deliverValue(identifier, token, value); });
  }
};

}  // namespace FeedbackLoops
