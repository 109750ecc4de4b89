// Writing a string to a pasteboard together with extra declared types.
//
//   write(pasteboard, string, types)  clears the pasteboard, declares the string type and
//                     then the extra types in the given order (no owner), and writes the
//                     string as the one object. The results are not examined: a failed write
//                     is not reported.
#pragma once

#include <string>
#include <vector>

#include "Pasteboard/Pasteboard.hpp"

namespace Util {

inline void write(platform::Pasteboard& pasteboard, const std::string& string,
                  const std::vector<platform::PasteboardType>& types) {
  pasteboard.clearContents();
  std::vector<platform::PasteboardType> declared{platform::pasteboardTypeString};
  declared.insert(declared.end(), types.begin(), types.end());
  pasteboard.declareTypes(declared, nullptr);
  pasteboard.writeObjects({string});
}

}  // namespace Util
