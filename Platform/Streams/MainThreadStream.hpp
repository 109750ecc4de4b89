// The main-thread shared streams: streams that cannot fail, deliver on the main thread and
// share one upstream connection among their subscribers.
//
//   MainThreadStream<Output>  replays its latest element to a subscriber that joins while
//                             connected; the connection (and what it replays) ends when the
//                             last subscriber leaves, and the next subscriber connects anew.
//   MainThreadSignal<Output>  the same without replay: a subscriber sees later elements only.
//
// Made from any publisher by asMainThreadStream(fallback) / asMainThreadSignal(fallback): an
// upstream failure becomes the fallback element, then completion. For publishers that cannot
// fail, asMainThreadStream() / asMainThreadSignal(). Elements are moved to the main queue with
// the main-thread scheduler (at once when already on it and no earlier element still waits in
// the main queue: elements keep the order they arrived in), so a subscriber on the main thread
// gets the current element inside subscribe. After a completion the next subscriber connects
// anew. Mapping a main-thread stream with map(f) gives a main-thread stream again (f runs once
// per element, on the main thread, shared by all subscribers).
//
// Handles: copies share one connection. Thread safety: subscribe and cancel from any thread.
// Cost: per element one main-thread hop (inline on the main thread) and one subject send.
#pragma once

#include <memory>
#include <type_traits>

#include "Streams/AnyPublisher.hpp"
#include "Streams/Catch.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/Just.hpp"
#include "Streams/Map.hpp"
#include "Streams/ReceiveOn.hpp"
#include "Streams/details/ShareCore.hpp"

namespace platform {

namespace details {

template <typename OutputType, ShareMode Mode>
class MainThreadShared {
 public:
  using Output = OutputType;
  using Failure = Never;
  static constexpr ShareMode mode = Mode;

  // `source` cannot fail; it is moved to the main thread and shared.
  template <Publisher P>
    requires(std::is_same_v<typename P::Failure, Never> && std::is_same_v<typename P::Output, Output>)
  explicit MainThreadShared(P source)
      : shared_(AnyPublisher<Output, Never>(
            SharedPublisher<ReceiveOnPublisher<P, MainThreadScheduler>>(
                ReceiveOnPublisher<P, MainThreadScheduler>(std::move(source), MainThreadScheduler::shared()), Mode))) {}

  void subscribe(SubscriberPointer<Output, Never> subscriber) const {
    // Replayed elements come from the subject on the subscribing thread: hop again, so that
    // a subscriber on another thread still receives on the main thread.
    ReceiveOnPublisher<AnyPublisher<Output, Never>, MainThreadScheduler>(shared_, MainThreadScheduler::shared())
        .subscribe(std::move(subscriber));
  }

 private:
  AnyPublisher<Output, Never> shared_;
};

template <typename T>
struct IsMainThreadShared : std::false_type {};
template <typename Output, ShareMode Mode>
struct IsMainThreadShared<MainThreadShared<Output, Mode>> : std::true_type {};

template <ShareMode Mode, typename Fallback>
struct MainThreadSharedOperator {
  Fallback fallback;  // std::nullptr_t for sources that cannot fail

  template <Publisher P>
  auto operator()(P source) const {
    using Output = typename P::Output;
    if constexpr (std::is_same_v<typename P::Failure, Never>) {
      return MainThreadShared<Output, Mode>(std::move(source));
    } else {
      static_assert(!std::is_same_v<Fallback, std::nullptr_t>, "a stream that can fail needs a fallback element");
      auto safe = std::move(source) | catchError([fallback = Output(fallback)](const typename P::Failure&) {
                    return just<Output>(fallback);
                  });
      return MainThreadShared<Output, Mode>(std::move(safe));
    }
  }
};

}  // namespace details

template <typename Output>
using MainThreadStream = details::MainThreadShared<Output, details::ShareMode::replayWhileConnected>;
template <typename Output>
using MainThreadSignal = details::MainThreadShared<Output, details::ShareMode::multicastWhileConnected>;

template <typename Fallback>
[[nodiscard]] details::MainThreadSharedOperator<details::ShareMode::replayWhileConnected, Fallback> asMainThreadStream(
    Fallback fallback) {
  return {std::move(fallback)};
}
[[nodiscard]] inline details::MainThreadSharedOperator<details::ShareMode::replayWhileConnected, std::nullptr_t>
asMainThreadStream() {
  return {nullptr};
}
template <typename Fallback>
[[nodiscard]] details::MainThreadSharedOperator<details::ShareMode::multicastWhileConnected, Fallback> asMainThreadSignal(Fallback fallback) {
  return {std::move(fallback)};
}
[[nodiscard]] inline details::MainThreadSharedOperator<details::ShareMode::multicastWhileConnected, std::nullptr_t> asMainThreadSignal() {
  return {nullptr};
}

namespace details {

// Mapping keeps the kind: the mapped elements are shared again.
template <typename Stream, typename Transform>
  requires IsMainThreadShared<std::remove_cvref_t<Stream>>::value
[[nodiscard]] auto operator|(Stream&& stream, MapOperator<Transform> mapping) {
  using Source = std::remove_cvref_t<Stream>;
  auto mapped = MapPublisher<Source, Transform>(Source(std::forward<Stream>(stream)), std::move(mapping.transform));
  return MainThreadShared<typename decltype(mapped)::Output, Source::mode>(std::move(mapped));
}

}  // namespace details

}  // namespace platform
