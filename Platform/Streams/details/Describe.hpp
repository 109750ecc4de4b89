// How `print` shows a value or an error: strings as they are, Booleans as true/false,
// optionals as Optional(x) or nil, anything streamable with operator<<, exceptions by their
// error description, anything else by its type name.
#pragma once

#include <exception>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "Core/Error.hpp"
#include "Core/TypeName.hpp"

namespace platform::details {

template <typename T>
concept Streamable = requires(std::ostream& stream, const T& value) { stream << value; };

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
std::string describe(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return "nil";
    if constexpr (std::is_convertible_v<const typename T::value_type&, std::string_view>) {
      return "Optional(\"" + describe(*value) + "\")";
    } else {
      return "Optional(" + describe(*value) + ")";
    }
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    return errorDescription(value);
  } else if constexpr (Streamable<T>) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
  } else {
    return typeName<T>();
  }
}

}  // namespace platform::details
