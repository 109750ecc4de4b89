// Bridging between typed errors and the platform's (domain, code) form.
//
//   errorDomain(p) ...        the questions of Core/Error.hpp for a general error value, an
//                             std::exception_ptr (the "any error" of the platform); a pointer to
//                             no std::exception answers with domain "" and code 0.
//   bridgeError<E>(error)     the error as an E: the object itself when it is one, else, when E
//                             declares a way back from (domain, code), that; none otherwise.
//   casePosition(c)           the default code of an enumeration-like error: the position of
//                             its case (0 for the first), so two cases of one type differ.
//
// A type opts into the way back with one static member next to its definition:
//   static std::optional<E> fromBridgedError(std::string_view domain, long code);
// Pure functions; safe from any thread.
#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Core/Error.hpp"

namespace platform {

template <typename E>
concept BridgesFromDomainAndCode = requires(std::string_view domain, long code) {
  { E::fromBridgedError(domain, code) } -> std::same_as<std::optional<E>>;
};

// Calls `visit` with the exception inside `error`; `otherwise` when it holds none or something
// that is no std::exception.
template <typename Result, typename Visit, typename Otherwise>
Result visitError(const std::exception_ptr& error, Visit&& visit, Otherwise&& otherwise) {
  if (!error) return otherwise();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return visit(exception);
  } catch (...) {
    return otherwise();
  }
}

[[nodiscard]] std::string errorDomain(const std::exception_ptr& error);
[[nodiscard]] long errorCode(const std::exception_ptr& error);
[[nodiscard]] std::string errorDescription(const std::exception_ptr& error);
[[nodiscard]] std::string localizedDescription(const std::exception_ptr& error);

template <typename E>
  requires std::derived_from<E, std::exception> && std::copy_constructible<E>
[[nodiscard]] std::optional<E> bridgeError(const std::exception& error) {
  if (const auto* typed = dynamic_cast<const E*>(&error)) return *typed;
  if constexpr (BridgesFromDomainAndCode<E>) {
    return E::fromBridgedError(errorDomain(error), errorCode(error));
  } else {
    return std::nullopt;
  }
}

template <typename E>
  requires std::derived_from<E, std::exception> && std::copy_constructible<E>
[[nodiscard]] std::optional<E> bridgeError(const std::exception_ptr& error) {
  return visitError<std::optional<E>>(
      error, [](const std::exception& exception) { return bridgeError<E>(exception); },
      [] { return std::optional<E>(); });
}

template <typename Case>
  requires std::is_enum_v<Case>
[[nodiscard]] constexpr long casePosition(Case value) {
  return static_cast<long>(value);
}

}  // namespace platform
