// Copy and modify: with(receiver, modify).
//
//   with(receiver, modify)  hands modify a mutable copy of the receiver and returns it. For a
//                           value (geometry records, vectors, maps, sets) the copy is
//                           independent and the receiver never changes; for an object, held by
//                           std::shared_ptr, the copy is a second reference to the same object,
//                           so modify acts on the receiver itself. If modify throws, the copy is
//                           dropped and the exception reaches the caller.
//   AdoptsWith<T>           the opt-in: true for the platform's geometry records, the standard
//                           containers and std::shared_ptr of platform objects; a type adds
//                           itself with one specialisation next to its definition.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CoreGraphics/CoreGraphics.hpp"
#include "ObjectModel/Object.hpp"

namespace Util {

template <typename T>
struct AdoptsWith : std::false_type {};
template <>
struct AdoptsWith<platform::CGPoint> : std::true_type {};
template <>
struct AdoptsWith<platform::CGRect> : std::true_type {};
template <>
struct AdoptsWith<platform::CGSize> : std::true_type {};
template <>
struct AdoptsWith<platform::CGVector> : std::true_type {};
template <typename... Args>
struct AdoptsWith<std::vector<Args...>> : std::true_type {};
template <typename... Args>
struct AdoptsWith<std::map<Args...>> : std::true_type {};
template <typename... Args>
struct AdoptsWith<std::unordered_map<Args...>> : std::true_type {};
template <typename... Args>
struct AdoptsWith<std::set<Args...>> : std::true_type {};
template <typename... Args>
struct AdoptsWith<std::unordered_set<Args...>> : std::true_type {};
template <typename Derived>
  requires std::derived_from<Derived, platform::Object>
struct AdoptsWith<std::shared_ptr<Derived>> : std::true_type {};

template <typename T>
concept With = AdoptsWith<T>::value && std::copy_constructible<T>;

template <With T, typename Modify>
  requires std::invocable<Modify, T&>
[[nodiscard]] T with(const T& receiver, Modify&& modify) {
  T copy = receiver;
  std::invoke(std::forward<Modify>(modify), copy);
  return copy;
}

}  // namespace Util
