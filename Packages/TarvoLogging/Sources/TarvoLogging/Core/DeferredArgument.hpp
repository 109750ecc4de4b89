// Deferred arguments of the logging operations.
//
//   NoMetadata, NoSource      the "none" of a metadata or source argument.
//   details::DeferredArgument a callable whose result converts to the target, or a plain
//                             value the target can be made from (taken at once).
//   details::Stored           what a record keeps: the callable itself, or the converted value;
//                             a message given as a short character array is copied as it is
//                             (details::CopiedText), so a literal costs no allocation.
//   details::ErrorArgument    a callable giving an error (a std::exception or an
//                             exception_ptr), or such an error itself.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging {

// The deferred arguments' "none".
struct NoMetadata {
  std::optional<Metadata> operator()() const { return std::nullopt; }
};
struct NoSource {
  std::optional<std::string> operator()() const { return std::nullopt; }
};

namespace details {

template <typename Argument, typename Result>
concept DeferredArgument = (std::is_invocable_v<std::decay_t<Argument>&> &&
                            std::convertible_to<std::invoke_result_t<std::decay_t<Argument>&>, Result>) ||
                           (!std::is_invocable_v<std::decay_t<Argument>&> && std::constructible_from<Result, Argument>);

// The characters of an array, copied; the text up to the first NUL when called.
template <std::size_t Size>
struct CopiedText {
  explicit CopiedText(const char (&text)[Size]) noexcept { std::memcpy(characters, text, Size); }
  std::string operator()() const { return std::string(characters, ::strnlen(characters, Size)); }
  char characters[Size];
};

// Arrays up to this size are copied into the record; longer ones become a string.
inline constexpr std::size_t copiedTextLimit = 96;

template <typename Argument, typename Result>
struct StoredType {
  using type = std::conditional_t<std::is_invocable_v<std::decay_t<Argument>&>, std::decay_t<Argument>, Result>;
};
template <std::size_t Size>
  requires(Size <= copiedTextLimit)
struct StoredType<const char (&)[Size], std::string> {
  using type = CopiedText<Size>;
};
template <std::size_t Size>
  requires(Size <= copiedTextLimit)
struct StoredType<char (&)[Size], std::string> {
  using type = CopiedText<Size>;
};

// A callable is kept as it is; a plain value is converted to what it stands for, now.
template <typename Argument, typename Result>
using Stored = typename StoredType<Argument, Result>::type;

template <typename Value>
concept ErrorValue = std::derived_from<std::decay_t<Value>, std::exception> ||
                     std::same_as<std::decay_t<Value>, std::exception_ptr>;

template <typename Argument>
concept ErrorArgument = (std::is_invocable_v<std::decay_t<Argument>&> &&
                         ErrorValue<std::invoke_result_t<std::decay_t<Argument>&>>) ||
                        (!std::is_invocable_v<std::decay_t<Argument>&> && ErrorValue<Argument>);

}  // namespace details

}  // namespace TarvoLogging
