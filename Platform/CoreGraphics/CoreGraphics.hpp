// The CoreGraphics value types the suite passes around.
//
//   CGPoint, CGSize, CGRect, CGVector  plain geometry records (CGFloat is double).
//   CGEventFlags  a 64-bit set of event modifier bits; unlike std::bitset its raw value is the
//                 platform's word, so it is stored and compared as that number.
//   CGError       the platform's error numbers, a signed 32-bit raw value; any raw value is
//                 representable, named cases or not.
//
// Value types without state; safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

struct CGVector {
  CGFloat dx = 0;
  CGFloat dy = 0;
  friend bool operator==(const CGVector&, const CGVector&) = default;
};

struct CGEventFlags {
  std::uint64_t rawValue = 0;

  static constexpr std::uint64_t maskAlphaShift = 0x10000;  // caps lock
  static constexpr std::uint64_t maskShift = 0x20000;
  static constexpr std::uint64_t maskControl = 0x40000;
  static constexpr std::uint64_t maskAlternate = 0x80000;
  static constexpr std::uint64_t maskCommand = 0x100000;
  static constexpr std::uint64_t maskNumericPad = 0x200000;
  static constexpr std::uint64_t maskHelp = 0x400000;
  static constexpr std::uint64_t maskSecondaryFn = 0x800000;
  static constexpr std::uint64_t maskNonCoalesced = 0x100;

  [[nodiscard]] constexpr bool contains(std::uint64_t bits) const { return (rawValue & bits) == bits; }
  friend constexpr CGEventFlags operator|(CGEventFlags a, CGEventFlags b) { return {a.rawValue | b.rawValue}; }
  friend constexpr CGEventFlags operator&(CGEventFlags a, CGEventFlags b) { return {a.rawValue & b.rawValue}; }
  friend bool operator==(const CGEventFlags&, const CGEventFlags&) = default;
};

enum class CGError : std::int32_t {
  success = 0,
  failure = 1000,
  illegalArgument = 1001,
  invalidConnection = 1002,
  invalidContext = 1003,
  cannotComplete = 1004,
  notImplemented = 1006,
  rangeCheck = 1007,
  typeCheck = 1008,
  invalidOperation = 1010,
  noneAvailable = 1011,
};

}  // namespace platform
