// The entries of a colon-separated search path ($PATH, $XDG_DATA_DIRS), empty ones included.
// Views into `list`. Thread safety: a pure function.
#pragma once

#include <string_view>
#include <vector>

namespace platform {

[[nodiscard]] inline std::vector<std::string_view> searchPathEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  for (;;) {
    const std::size_t end = list.find(':');
    entries.push_back(list.substr(0, end));
    if (end == std::string_view::npos) return entries;
    list.remove_prefix(end + 1);
  }
}

}  // namespace platform
