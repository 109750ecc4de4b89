// Types that convert to and from a raw value, the C++ form of the platform's enumerations
// with raw values.
//
//   RawValueTraits<T>   the one customisation point: RawValue, rawValue(t), fromRawValue(r).
//                       The primary template forwards to members T::RawValue, t.rawValue() and
//                       T::fromRawValue(r), so a class opts in by having them; an enum class
//                       opts in with a specialisation next to its definition.
//   RawRepresentable    the concept over the traits.
//   rawValue(t), fromRawValue<T>(r)  the traits as free functions.
#pragma once

#include <concepts>
#include <optional>
#include <utility>

namespace Util {

template <typename T>
struct RawValueTraits {
  using RawValue = typename T::RawValue;
  static RawValue rawValue(const T& value) { return value.rawValue(); }
  static std::optional<T> fromRawValue(const RawValue& raw) { return T::fromRawValue(raw); }
};

template <typename T>
concept RawRepresentable = requires(const T& value, const typename RawValueTraits<T>::RawValue& raw) {
  { RawValueTraits<T>::rawValue(value) } -> std::convertible_to<typename RawValueTraits<T>::RawValue>;
  { RawValueTraits<T>::fromRawValue(raw) } -> std::same_as<std::optional<T>>;
};

template <RawRepresentable T>
using RawValueOf = typename RawValueTraits<T>::RawValue;

template <RawRepresentable T>
[[nodiscard]] RawValueOf<T> rawValue(const T& value) {
  return RawValueTraits<T>::rawValue(value);
}

template <RawRepresentable T>
[[nodiscard]] std::optional<T> fromRawValue(const RawValueOf<T>& raw) {
  return RawValueTraits<T>::fromRawValue(raw);
}

}  // namespace Util
