// The app group's user-defaults suite, shared by every application of the suite.
//
//   UserDefaults::Shared::Const::appGroup   "group.com.vantoro.Tarvo": the app group and suite
//   UserDefaults::shared()                  that suite, opened once on first use and kept for
//                                           the process; a suite that cannot be opened stops
//                                           the process at once.
#pragma once

#include <memory>
#include <string_view>

#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings::UserDefaults {

namespace Shared::Const {
inline constexpr std::string_view appGroup = "group.com.vantoro.Tarvo";
}  // namespace Shared::Const

[[nodiscard]] const std::shared_ptr<platform::UserDefaults>& shared();

}  // namespace TarvoSettings::UserDefaults
