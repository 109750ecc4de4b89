/*
 * Derives integers, truth values and string lists from a property-list value, converting between
 * the numeric kinds by clamping rather than failing. It also instantiates the sorted dictionary
 * for Value once, here.
 */
#include "PropertyList/Value.hpp"

#include <cmath>
#include <limits>

namespace platform::plist {

bool Value::isNumber() const {
  return is<bool>() || is<std::int64_t>() || is<std::uint64_t>() || is<double>();
}

std::optional<std::int64_t> Value::integerValue() const {
  if (const auto* boolean = get<bool>()) return *boolean ? 1 : 0;
  if (const auto* integer = get<std::int64_t>()) return *integer;
  if (const auto* unsignedInteger = get<std::uint64_t>()) {
    // Unsigned values above the signed range clamp, so 2^64-1 gives 2^63-1.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(*unsignedInteger, std::numeric_limits<std::int64_t>::max()));
  }
  if (const auto* real = get<double>()) {
    // NaN has no integer, so it maps to 0.
    if (std::isnan(*real)) return 0;
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    // The highest bound as a double is 2^63, so any real at or above it clamps instead of
    // overflowing the cast.
    if (*real <= lowest) return std::numeric_limits<std::int64_t>::min();
    if (*real >= highest) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::trunc(*real));
  }
  return std::nullopt;
}

std::optional<bool> Value::booleanValue() const {
  if (!isNumber()) return std::nullopt;
  // A real is tested directly, so 0.5 is true even though its integer value is 0.
  if (const auto* real = get<double>()) return *real != 0;
  return integerValue() != 0;
}

std::optional<std::vector<std::string>> Value::stringListValue() const {
  const auto* array = get<Array>();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    const auto* text = element.get<std::string>();
    // A single non-string element makes the whole result absent.
    if (text == nullptr) return std::nullopt;
    strings.push_back(*text);
  }
  return strings;
}

template class BasicDictionary<Value>;

}  // namespace platform::plist
