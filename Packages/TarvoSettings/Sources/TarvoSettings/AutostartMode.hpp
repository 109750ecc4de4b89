// Whether the launcher starts the main application at login.
//
//   AutostartMode              launchHelper (raw value 1) or disabled (raw value 2).
//   AutostartModeParameters    the launch argument the launcher passes to every application.
//
// The store does not read the mode through fromRawValue: only a stored 2 reads as disabled,
// every other integer as launchHelper (see Settings).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace TarvoSettings {

enum class AutostartMode : std::int64_t { launchHelper = 1, disabled = 2 };

inline constexpr std::array<AutostartMode, 2> allAutostartModes{AutostartMode::launchHelper, AutostartMode::disabled};

[[nodiscard]] constexpr std::int64_t rawValue(AutostartMode mode) { return static_cast<std::int64_t>(mode); }

[[nodiscard]] constexpr std::optional<AutostartMode> autostartModeFromRawValue(std::int64_t rawValue) {
  switch (rawValue) {
    case 1: return AutostartMode::launchHelper;
    case 2: return AutostartMode::disabled;
    default: return std::nullopt;
  }
}

// AutostartMode.Parameters: a namespace of constants (an enum class cannot hold one).
namespace AutostartModeParameters {
inline constexpr std::string_view silent = "--silent";
}  // namespace AutostartModeParameters

}  // namespace TarvoSettings

template <>
struct std::hash<TarvoSettings::AutostartMode> {
  std::size_t operator()(TarvoSettings::AutostartMode mode) const noexcept {
    return std::hash<std::int64_t>{}(TarvoSettings::rawValue(mode));
  }
};
