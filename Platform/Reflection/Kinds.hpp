// Which value types the reflection layer treats as URLs and as dates.
//
//   URLKind<T>, DateKind<T>   traits: specialise one of them next to a type (one line with
//                             the macros below) to have AnyValue report it as a URL or date.
//   platform::Url, platform::Date   the property-list layer's values are recognised here.
#pragma once

#include <string>

#include "PropertyList/Date.hpp"
#include "PropertyList/Url.hpp"

namespace platform {

template <typename T>
struct URLKind {
  static constexpr bool value = false;
};

template <typename T>
struct DateKind {
  static constexpr bool value = false;
};

// PLATFORM_REFLECT_URL(Type, accessor): `accessor(const Type&)` gives the absolute string.
#define PLATFORM_REFLECT_URL(Type, accessor)                                        \
  template <>                                                                       \
  struct platform::URLKind<Type> {                                                  \
    static constexpr bool value = true;                                             \
    static std::string absoluteString(const Type& subject) { return accessor(subject); }\
  }

// PLATFORM_REFLECT_DATE(Type, accessor): `accessor(const Type&)` gives the seconds since
// 1970-01-01 00:00:00 UTC as a double.
#define PLATFORM_REFLECT_DATE(Type, accessor)                                                   \
  template <>                                                                                   \
  struct platform::DateKind<Type> {                                                             \
    static constexpr bool value = true;                                                         \
    static double timeIntervalSince1970(const Type& subject) { return accessor(subject); }\
  }

// The platform's URL: its absolute string, the relative string resolved against its base
// URLs as RFC 3986 section 5.2 resolves a reference.
[[nodiscard]] std::string absoluteString(const Url& url);

}  // namespace platform

PLATFORM_REFLECT_URL(platform::Url, platform::absoluteString);
PLATFORM_REFLECT_DATE(platform::Date, [](const platform::Date& date) { return date.timeIntervalSince1970(); });
