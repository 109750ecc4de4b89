// Small generic building blocks for composing functions and reading collections.
//
//   wrapped(f, before, after)  f with hooks around every call: before(args), r = f(args),
//                              after(args, r), return r. One- and two-argument forms; absent
//                              hooks are skipped.
//   constant(v)        a callable that ignores its one argument and returns a copy of v.
//   flatten(f)         a -> f(a)(): f runs on every call, nothing is cached.
//   catching(mapError, body)   the body's value as success, a throw as failure(mapError(e)).
//   combineReducers(first, steps)  s, v -> steps folded over first(s, v); every step sees the
//                              original state, the accumulated one and the event.
//   pairs(sequence)    (x0, x1), (x2, x3), ..., and (x_last, none) for an odd count.
//   isNotEmpty(c)      whether a collection has an element.
//
// Every returned callable owns what it was built from. Pure functions; nothing here keeps
// state, locks or starts a thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "Util/Result.hpp"

namespace Util {

template <typename A, typename B>
[[nodiscard]] std::function<B(A)> wrapped(std::function<B(A)> f,
                                          std::type_identity_t<std::function<void(const A&)>> before = nullptr,
                                          std::type_identity_t<std::function<void(const A&, const B&)>> after = nullptr) {
  return [f = std::move(f), before = std::move(before), after = std::move(after)](A a) -> B {
    if (before) before(a);
    B b = f(a);
    if (after) after(a, b);
    return b;
  };
}

template <typename A, typename B, typename C>
[[nodiscard]] std::function<C(A, B)> wrapped(std::function<C(A, B)> f,
                                             std::type_identity_t<std::function<void(const A&, const B&)>> before = nullptr,
                                             std::type_identity_t<std::function<void(const A&, const B&, const C&)>> after =
                                                 nullptr) {
  return [f = std::move(f), before = std::move(before), after = std::move(after)](A a, B b) -> C {
    if (before) before(a, b);
    C c = f(a, b);
    if (after) after(a, b, c);
    return c;
  };
}

// Generic over the argument: any one argument is accepted and ignored.
template <typename B>
[[nodiscard]] auto constant(B value) {
  return [value = std::move(value)](const auto&) -> B { return value; };
}

template <typename F>
[[nodiscard]] auto flatten(F f) {
  return [f = std::move(f)](auto&& a) {
    auto g = std::invoke(f, std::forward<decltype(a)>(a));
    return g();
  };
}

template <typename MapError, typename Body>
  requires std::invocable<Body> && std::invocable<MapError, std::exception_ptr>
[[nodiscard]] auto catching(MapError&& mapError, Body&& body)
    -> Result<std::invoke_result_t<Body>, std::invoke_result_t<MapError, std::exception_ptr>> {
  using Outcome = Result<std::invoke_result_t<Body>, std::invoke_result_t<MapError, std::exception_ptr>>;
  try {
    return Outcome::success(std::invoke(std::forward<Body>(body)));
  } catch (...) {
    return Outcome::failure(std::invoke(std::forward<MapError>(mapError), std::current_exception()));
  }
}

template <typename State, typename Event>
using Reducer = std::function<State(const State&, const Event&)>;
template <typename State, typename Event>
using ReducerStep = std::function<State(const State& original, const State& accumulated, const Event&)>;

template <typename State, typename Event>
[[nodiscard]] Reducer<State, Event> combineReducers(Reducer<State, Event> first,
                                                    std::vector<ReducerStep<State, Event>> steps) {
  return [first = std::move(first), steps = std::move(steps)](const State& state, const Event& event) {
    State accumulated = first(state, event);
    for (const auto& step : steps) accumulated = step(state, accumulated, event);
    return accumulated;
  };
}

template <std::ranges::input_range Sequence>
[[nodiscard]] auto pairs(const Sequence& sequence) {
  using Element = std::ranges::range_value_t<Sequence>;
  std::vector<std::pair<Element, std::optional<Element>>> result;
  bool even = true;
  for (const auto& element : sequence) {
    if (even) {
      result.emplace_back(element, std::nullopt);
    } else {
      result.back().second = element;
    }
    even = !even;
  }
  return result;
}

template <std::ranges::range Collection>
[[nodiscard]] bool isNotEmpty(const Collection& collection) {
  return !std::ranges::empty(collection);
}

}  // namespace Util
