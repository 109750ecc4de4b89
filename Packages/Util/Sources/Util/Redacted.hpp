// The interface of a value that names the properties to hide when it is pretty-printed.
//
//   Redacted  one requirement, redacting(): the labels of the stored properties whose values
//             must not be shown. No default; a type adopts it by deriving from it, so the
//             pretty-printer can test for it at run time (dynamic_cast) on any value.
#pragma once

#include <set>
#include <string>

namespace Util {

class Redacted {
 public:
  Redacted() = default;
  Redacted(const Redacted&) = default;
  Redacted& operator=(const Redacted&) = default;
  virtual ~Redacted() = default;

  [[nodiscard]] virtual std::set<std::string> redacting() const = 0;
};

}  // namespace Util
