// Rectangles as text, as the platform writes and reads them (NSStringFromRect and
// NSRectFromString over the CoreGraphics rectangle).
//
//   stringFromRect(r)      "{{x, y}, {w, h}}", each number in its shortest exact form.
//   rectFromString(text)   lenient: the first four numbers found in the text, in order, the
//                          missing ones 0; text without numbers gives the zero rectangle.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "CoreGraphics/CoreGraphics.hpp"

namespace platform {

[[nodiscard]] std::string stringFromRect(const CGRect& rect);
[[nodiscard]] CGRect rectFromString(std::string_view text);

}  // namespace platform
