// The app group's user-defaults suite, shared by every application of the suite.
//
//   UserDefaults::Shared::Const::appGroup   "group.com.vantoro.Tarvo": the app group and suite
//   UserDefaults::shared(options)           that suite, opened once, on first use, with the
//                                           options of that use (the platform's defaults when
//                                           none are given), and kept for the process; later
//                                           uses get that object. A suite that cannot be
//                                           opened stops the process at once.
#pragma once

#include <memory>
#include <string_view>

#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings::UserDefaults {

namespace Shared::Const {
inline constexpr std::string_view appGroup = "group.com.vantoro.Tarvo";
}  // namespace Shared::Const

[[nodiscard]] const std::shared_ptr<platform::UserDefaults>& shared();
const std::shared_ptr<platform::UserDefaults>& shared(const platform::UserDefaults::Options& options);

}  // namespace TarvoSettings::UserDefaults
