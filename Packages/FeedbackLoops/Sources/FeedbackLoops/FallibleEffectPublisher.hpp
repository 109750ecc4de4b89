// Effects: the publishers that request feedbacks start, with their delivery scheduler chosen.
//
//   FallibleEffectPublisher<Output, Failure>  a type-erased publisher of events that may fail,
//                                             already moved to its delivery scheduler.
//                                             Subscribing to it subscribes to `publisher`.
//   isRunningTests()                          whether the process environment held
//                                             "XCTestConfigurationFilePath" (any value, the
//                                             empty one included) on first use; read once
//                                             per process, later changes are not seen.
//   effectScheduler()                         the main queue, or nothing when isRunningTests():
//                                             then effects deliver where they emit.
//   publisher | asEffect(scheduler)           delivered on `scheduler`
//   publisher | asEffect()                    (cannot fail) delivered on effectScheduler()
//   publisher | asEffect(handler)             a failure replaced by handler(error), a publisher
//                                             that cannot fail; delivered on effectScheduler()
//   publisher | asEffect(scheduler, handler)  a failure replaced by handler(error); delivered on
//                                             `scheduler`
// The two asEffect forms with one argument are told apart by the Scheduler concept: a
// scheduler is a scheduler, anything else is a failure handler.
//
// The hop is receiveOn: subscription and upstream work stay on the subscribing thread, values
// and the completion are scheduled (on the main queue always asynchronously).
// Marble: --1--|   asEffect(s)   --1--|   delivered through s
// Cost: one erasure; with a scheduler one scheduled action per event.
// Thread safety: isRunningTests() may be first used from several threads at once.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "Streams/AnyPublisher.hpp"
#include "Streams/Catch.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/ReceiveOn.hpp"

namespace FeedbackLoops {

template <typename OutputType, typename FailureType>
class FallibleEffectPublisher {
 public:
  using Output = OutputType;
  using Failure = FailureType;

  // Received on `scheduler`.
  template <platform::Publisher P, platform::Scheduler S>
    requires(std::is_same_v<typename P::Output, Output> && std::is_same_v<typename P::Failure, Failure>)
  FallibleEffectPublisher(P upstream, S scheduler)
      : FallibleEffectPublisher(std::move(upstream), std::optional<S>(std::move(scheduler))) {}

  // Received on `scheduler` when there is one; otherwise only erased: delivered where it emits.
  template <platform::Publisher P, platform::Scheduler S>
    requires(std::is_same_v<typename P::Output, Output> && std::is_same_v<typename P::Failure, Failure>)
  FallibleEffectPublisher(P upstream, std::optional<S> scheduler)
      : publisher(scheduler ? platform::AnyPublisher<Output, Failure>(std::move(upstream) | platform::receiveOn(*scheduler))
                            : platform::AnyPublisher<Output, Failure>(std::move(upstream))) {}

  void subscribe(platform::SubscriberPointer<Output, Failure> subscriber) const { publisher.subscribe(std::move(subscriber)); }

  platform::AnyPublisher<Output, Failure> publisher;
};

template <platform::Publisher P, platform::Scheduler S>
FallibleEffectPublisher(P, S) -> FallibleEffectPublisher<typename P::Output, typename P::Failure>;
template <platform::Publisher P, platform::Scheduler S>
FallibleEffectPublisher(P, std::optional<S>) -> FallibleEffectPublisher<typename P::Output, typename P::Failure>;

[[nodiscard]] bool isRunningTests();

// The main queue's own scheduler (always asynchronous), or nothing in a test process.
[[nodiscard]] std::optional<platform::DispatchQueueScheduler> effectScheduler();

namespace details {

using platform::operator|;  // chaining onto publishers of any namespace

template <typename S>
struct AsEffectOn {
  S scheduler;
  template <platform::Publisher P>
  auto operator()(P upstream) const {
    return FallibleEffectPublisher<typename P::Output, typename P::Failure>(std::move(upstream), scheduler);
  }
};

struct AsEffect {
  template <platform::Publisher P>
    requires std::is_same_v<typename P::Failure, platform::Never>
  auto operator()(P upstream) const {
    return FallibleEffectPublisher<typename P::Output, platform::Never>(std::move(upstream), effectScheduler());
  }
};

template <typename Handler>
struct AsEffectCatching {
  Handler handler;
  template <platform::Publisher P>
  auto operator()(P upstream) const {
    auto caught = std::move(upstream) | platform::catchError(handler);
    static_assert(std::is_same_v<typename decltype(caught)::Failure, platform::Never>,
                  "the handler's publisher must not fail; pass a scheduler to keep its failure");
    return FallibleEffectPublisher<typename P::Output, platform::Never>(std::move(caught), effectScheduler());
  }
};

template <typename S, typename Handler>
struct AsEffectOnCatching {
  S scheduler;
  Handler handler;
  template <platform::Publisher P>
  auto operator()(P upstream) const {
    return AsEffectOn<S>{scheduler}(std::move(upstream) | platform::catchError(handler));
  }
};

}  // namespace details

template <platform::Scheduler S>
[[nodiscard]] details::AsEffectOn<S> asEffect(S scheduler) {
  return {std::move(scheduler)};
}

[[nodiscard]] inline details::AsEffect asEffect() { return {}; }

// handler: const Failure& -> a publisher of the same output that cannot fail.
template <typename Handler>
  requires(!platform::Scheduler<Handler>)
[[nodiscard]] details::AsEffectCatching<Handler> asEffect(Handler handler) {
  return {std::move(handler)};
}

// handler: const Failure& -> a publisher of the same output (its failure type is the effect's).
template <platform::Scheduler S, typename Handler>
[[nodiscard]] details::AsEffectOnCatching<S, Handler> asEffect(S scheduler, Handler handler) {
  return {std::move(scheduler), std::move(handler)};
}

}  // namespace FeedbackLoops
