// Two conversions for dispatch time intervals.
//
//   timeInterval(i)  the interval in seconds as a double (the count is converted first, then
//                    divided); none for never.
//   minutes(n)       seconds(n * 60). A count whose product leaves the signed 64-bit range
//                    saturates at the nearest limit instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "Dispatch/DispatchTimeInterval.hpp"

namespace Util {

[[nodiscard]] constexpr std::optional<double> timeInterval(const platform::DispatchTimeInterval& interval) {
  using Unit = platform::DispatchTimeInterval::Unit;
  const auto count = static_cast<double>(interval.count);
  switch (interval.unit) {
    case Unit::seconds: return count;
    case Unit::milliseconds: return count / 1'000;
    case Unit::microseconds: return count / 1'000'000;
    case Unit::nanoseconds: return count / 1'000'000'000;
    case Unit::never: return std::nullopt;
  }
  return std::nullopt;
}

[[nodiscard]] constexpr platform::DispatchTimeInterval minutes(std::int64_t count) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 60;
  if (count > limit) return platform::DispatchTimeInterval::seconds(std::numeric_limits<std::int64_t>::max());
  if (count < -limit) return platform::DispatchTimeInterval::seconds(std::numeric_limits<std::int64_t>::min());
  return platform::DispatchTimeInterval::seconds(count * 60);
}

}  // namespace Util
