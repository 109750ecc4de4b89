// The logging facade's log level.
//
//   Level          trace < debug < info < notice < warning < error < critical; one byte.
//                  Compare with the ordinary relational operators (they follow this order).
//   rawValue(l)    the level's name: "trace", "debug", ... (how settings store a level).
//   levelFromRawValue(name)  the level of that exact name, absent for anything else.
//   allLevels      every level, lowest first.
//
// Pure values and functions: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::logging {

enum class Level : std::uint8_t { trace, debug, info, notice, warning, error, critical };

inline constexpr std::array<Level, 7> allLevels{Level::trace,   Level::debug, Level::info,    Level::notice,
                                                Level::warning, Level::error, Level::critical};

[[nodiscard]] constexpr std::string_view rawValue(Level level) noexcept {
  switch (level) {
    case Level::trace: return "trace";
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::notice: return "notice";
    case Level::warning: return "warning";
    case Level::error: return "error";
    case Level::critical: return "critical";
  }
  return "unknown";  // only reachable through a cast of an out-of-range byte
}

// Exact, case-sensitive names only: "Info" is no level.
[[nodiscard]] constexpr std::optional<Level> levelFromRawValue(std::string_view name) noexcept {
  for (const Level level : allLevels) {
    if (rawValue(level) == name) return level;
  }
  return std::nullopt;
}

}  // namespace platform::logging
