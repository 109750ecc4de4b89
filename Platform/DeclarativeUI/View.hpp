// Views: a type whose body() is again a view or a leaf value (text, a number, any value that is
// not a view). There is no widget toolkit: rendering a view evaluates bodies down to the leaf.
//
//   View<T>                 a concept: T offers body() const
//   render(view)            evaluates body() until the result is not a view; returns that leaf
//   Rendered<T>             the type render gives for T
//   ObservingView<T>        a view that names the observed objects it renders from:
//                           observedObjects() const -> std::vector<ObjectChanges>
//
// Cost: one body() call per level; nothing is kept.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "Streams/AnyPublisher.hpp"
#include "Streams/Published.hpp"

namespace platform {

template <typename T>
concept View = requires(const T& view) { view.body(); };

template <typename T>
[[nodiscard]] auto render(const T& view) {
  if constexpr (View<T>) {
    return render(view.body());
  } else {
    return view;
  }
}

template <typename T>
using Rendered = decltype(render(std::declval<const T&>()));

// The "will change" signal of one observed object.
using ObjectChanges = AnyPublisher<WillChange, Never>;

template <typename T>
concept ObservingView = View<T> && requires(const T& view) {
  { view.observedObjects() } -> std::convertible_to<std::vector<ObjectChanges>>;
};

}  // namespace platform
