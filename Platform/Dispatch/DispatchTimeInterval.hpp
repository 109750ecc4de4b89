// Dispatch time intervals: a count of one unit, or never.
//
//   DispatchTimeInterval  seconds, milliseconds, microseconds or nanoseconds with a signed
//                         64-bit count, or never. Unlike std::chrono::duration the unit is part
//                         of the value (and "never" is one), as the platform's intervals are.
//
// A value type; safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

struct DispatchTimeInterval {
  enum class Unit { seconds, milliseconds, microseconds, nanoseconds, never };

  Unit unit = Unit::never;
  std::int64_t count = 0;

  static constexpr DispatchTimeInterval seconds(std::int64_t n) { return {Unit::seconds, n}; }
  static constexpr DispatchTimeInterval milliseconds(std::int64_t n) { return {Unit::milliseconds, n}; }
  static constexpr DispatchTimeInterval microseconds(std::int64_t n) { return {Unit::microseconds, n}; }
  static constexpr DispatchTimeInterval nanoseconds(std::int64_t n) { return {Unit::nanoseconds, n}; }
  static constexpr DispatchTimeInterval never() { return {Unit::never, 0}; }

  friend bool operator==(const DispatchTimeInterval&, const DispatchTimeInterval&) = default;
};

}  // namespace platform
