// Date: a point in time as the platform keeps it, seconds since its reference date
// 2001-01-01 00:00:00 UTC.
//
// A plain value type (one double); safe to share between threads. Unlike
// std::chrono::time_point it has one fixed epoch and resolution, the one property lists and
// keyed archives store, so a date survives a round trip through them unchanged.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>

#include "PropertyList/Hashing.hpp"

namespace platform {

struct Date {
  // Seconds between 1970-01-01 and 2001-01-01, both UTC.
  static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

  double timeIntervalSinceReferenceDate = 0;

  [[nodiscard]] static constexpr Date fromTimeIntervalSince1970(double seconds) {
    return Date{seconds - timeIntervalBetween1970AndReferenceDate};
  }
  [[nodiscard]] constexpr double timeIntervalSince1970() const {
    return timeIntervalSinceReferenceDate + timeIntervalBetween1970AndReferenceDate;
  }
  // The current time from the system clock.
  [[nodiscard]] static Date now();

  friend constexpr bool operator==(const Date&, const Date&) = default;
  friend constexpr auto operator<=>(const Date&, const Date&) = default;

  [[nodiscard]] std::size_t hash() const {
    Hasher hasher;
    hasher.combine(timeIntervalSinceReferenceDate);
    return hasher.finalize();
  }
};

}  // namespace platform

template <>
struct std::hash<platform::Date> {
  std::size_t operator()(const platform::Date& date) const { return date.hash(); }
};
