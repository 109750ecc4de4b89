// mapKeyboardShortcut(): a stream of optional property-list data becomes a stream of optional
// keyboard shortcuts, one per element, in order. Absent, empty or undecodable data gives an
// absent shortcut (the error is dropped); completion and failure pass through unchanged.
//
// Marble: --data--nil--junk--|   becomes   --shortcut--nil--nil--|
// Cost: one property-list decode per element.
#pragma once

#include <memory>
#include <optional>

#include "PropertyList/Value.hpp"
#include "Streams/Map.hpp"
#include "TarvoSettings/CodableTransformer.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"

namespace TarvoSettings {

[[nodiscard]] inline auto mapKeyboardShortcut() {
  return platform::map([](const std::optional<platform::plist::Data>& data) -> std::shared_ptr<KeyboardShortcut> {
    if (!data) return nullptr;
    return CodableTransformer().decode<std::shared_ptr<KeyboardShortcut>>(*data).value_or(nullptr);
  });
}

}  // namespace TarvoSettings
