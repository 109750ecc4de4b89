// What a publisher is, and how operators chain.
//
//   Publisher<P>      a concept: P names its Output and Failure and offers
//                     subscribe(SubscriberPointer<Output, Failure>) const. Publishers are
//                     cheap values; subscribing twice gives two independent subscriptions
//                     unless the publisher says it shares (share(), subjects).
//   publisher | op    applies an operator made by a factory (map(f), scan(...), sink(...)).
//
// Unlike ranges, nothing runs until a subscriber subscribes, and values are pushed under the
// subscriber's demand.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "Streams/Subscription.hpp"

namespace platform {

template <typename P>
concept Publisher = requires {
  typename P::Output;
  typename P::Failure;
} && requires(const P& publisher, SubscriberPointer<typename P::Output, typename P::Failure> subscriber) {
  publisher.subscribe(std::move(subscriber));
};

template <typename P>
using OutputOf = typename std::remove_cvref_t<P>::Output;
template <typename P>
using FailureOf = typename std::remove_cvref_t<P>::Failure;

template <typename P, typename Operator>
  requires Publisher<std::remove_cvref_t<P>> && std::invocable<Operator, std::remove_cvref_t<P>>
decltype(auto) operator|(P&& publisher, Operator&& chainedOperator) {
  return std::forward<Operator>(chainedOperator)(std::remove_cvref_t<P>(std::forward<P>(publisher)));
}

// Most publishers live in details::; argument-dependent lookup looks there, so chaining works
// without a using-declaration at the call site.
namespace details {
using platform::operator|;
}  // namespace details

}  // namespace platform
