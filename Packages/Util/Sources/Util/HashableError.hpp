// Comparing errors by the platform's (domain, code).
//
//   HashableError<E>  any error with equality and a hash by domain and code; a wrapped
//                     AnyError is a wildcard that equals every error, on either side. E is
//                     an error class (derived from std::exception) or std::exception_ptr,
//                     the general error value. Itself an error with the default domain.
//   AnyError          the wildcard: one case, any; all values equal, hash of 0.
//   anyError()        a fresh AnyError::any as a general error value (std::exception_ptr).
//   errorsEqual(a,b)  same domain and same code; the codes are asked only when the domains
//                     agree.
//
// Hash and equality are independent: values equal only through the wildcard generally hash
// differently, so a wildcard key finds nothing in a hashed container. Value types.
#pragma once

#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include "Core/Error.hpp"
#include "Core/ErrorBridging.hpp"

namespace Util {

class AnyError final : public platform::Error {
 public:
  enum class Case { any };

  [[nodiscard]] static AnyError any() { return AnyError(); }
  [[nodiscard]] long code() const override { return platform::casePosition(Case::any); }

  friend bool operator==(const AnyError&, const AnyError&) { return true; }
};

[[nodiscard]] inline std::exception_ptr anyError() { return std::make_exception_ptr(AnyError::any()); }

template <typename E>
concept ErrorValue = std::same_as<E, std::exception_ptr> ||
                     (std::derived_from<E, std::exception> && std::copy_constructible<E>);

namespace detail {

template <typename E>
std::string domainOf(const E& error) {
  return platform::errorDomain(error);
}

template <typename E>
long codeOf(const E& error) {
  return platform::errorCode(error);
}

template <typename E>
bool isAnyError(const E& error) {
  if constexpr (std::same_as<E, std::exception_ptr>) {
    return platform::visitError<bool>(
        error, [](const std::exception& exception) { return dynamic_cast<const AnyError*>(&exception) != nullptr; },
        [] { return false; });
  } else {
    return dynamic_cast<const AnyError*>(&static_cast<const std::exception&>(error)) != nullptr;
  }
}

}  // namespace detail

template <ErrorValue E>
[[nodiscard]] bool errorsEqual(const E& a, const E& b) {
  if (detail::domainOf(a) != detail::domainOf(b)) return false;
  return detail::codeOf(a) == detail::codeOf(b);
}

template <ErrorValue E>
class HashableError final : public platform::Error {
 public:
  explicit HashableError(E wrapped) : error(std::move(wrapped)) {}

  E error;

  // The wrapped error's text.
  [[nodiscard]] std::string description() const override { return platform::errorDescription(error); }

  friend bool operator==(const HashableError& a, const HashableError& b) {
    if (detail::isAnyError(a.error) || detail::isAnyError(b.error)) return true;
    return errorsEqual(a.error, b.error);
  }
};

}  // namespace Util

template <>
struct std::hash<Util::AnyError> {
  std::size_t operator()(const Util::AnyError&) const { return std::hash<int>{}(0); }
};

template <typename E>
struct std::hash<Util::HashableError<E>> {
  // The domain first, then the code.
  std::size_t operator()(const Util::HashableError<E>& value) const {
    std::size_t seed = std::hash<std::string>{}(Util::detail::domainOf(value.error));
    const std::size_t code = std::hash<long>{}(Util::detail::codeOf(value.error));
    return seed ^ (code + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};
