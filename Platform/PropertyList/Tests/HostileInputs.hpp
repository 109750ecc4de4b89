// Crafted property lists for the tests of every reader of property-list files: this layer's,
// and the end-to-end tests of the bundles and the settings suites that read files through it.
//
//   crafted::deeplyNestedXml(levels, entries)   an XML property list whose root dictionary holds the
//       given raw entries ("<key>a</key><string>b</string>...") and then, under the key
//       "nested", `levels` arrays each inside the one before. After every opening tag stands a
//       comment holding a closing tag ("<array><!--</array>-->"), so that a reader counting
//       tags as text would take the nesting for one level. 200,000 levels make about 6 MB;
//       platform::plist::decode (and everything built on it: readDictionary, the bundle and
//       user-defaults readers) refuses it as it refuses any list nested deeper than 512.
//
// Header-only; the same list from Python, for tests that write files from a script:
//   n = 200000
//   body = '<array><!--</array>-->' * n + '</array>' * n
//   text = ('<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>nested</key>'
//           + body + '</dict></plist>')
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::plist::crafted {

inline std::string deeplyNestedXml(std::size_t levels, std::string_view entries = {}) {
  constexpr std::string_view opening = "<array><!--</array>-->";
  constexpr std::string_view closing = "</array>";
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
  text.reserve(text.size() + entries.size() + levels * (opening.size() + closing.size()) + 64);
  text += entries;
  text += "<key>nested</key>";
  for (std::size_t level = 0; level < levels; ++level) text += opening;
  for (std::size_t level = 0; level < levels; ++level) text += closing;
  text += "</dict></plist>\n";
  return text;
}

}  // namespace platform::plist::crafted
