// Which value types the reflection layer treats as URLs and as dates.
//
//   URLKind<T>, DateKind<T>   traits: specialise one of them next to a type (one line with
//                             the macros below) to have AnyValue report it as a URL or date.
//   reflection::URL           minimal URL value: its absolute string.
//   reflection::Date          minimal date value: seconds since 1970-01-01 00:00:00 UTC.
//
// The two minimal types stand in until a platform layer offers real URL and date values;
// such a layer then declares its own types with the macros and nothing else changes.
#pragma once

#include <string>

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
    static std::string absoluteString(const Type& value) { return accessor(value); }\
  }

// PLATFORM_REFLECT_DATE(Type, accessor): `accessor(const Type&)` gives the seconds since
// 1970-01-01 00:00:00 UTC as a double.
#define PLATFORM_REFLECT_DATE(Type, accessor)                                                   \
  template <>                                                                                   \
  struct platform::DateKind<Type> {                                                             \
    static constexpr bool value = true;                                                         \
    static double timeIntervalSince1970(const Type& value) { return accessor(value); }\
  }

namespace reflection {

struct URL {
  std::string absoluteString;
  friend bool operator==(const URL&, const URL&) = default;
};

struct Date {
  double timeIntervalSince1970 = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

}  // namespace reflection
}  // namespace platform

PLATFORM_REFLECT_URL(platform::reflection::URL, [](const platform::reflection::URL& url) { return url.absoluteString; });
PLATFORM_REFLECT_DATE(platform::reflection::Date,
                      [](const platform::reflection::Date& date) { return date.timeIntervalSince1970; });
