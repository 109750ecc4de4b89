// Rectangles and their text form, as the platform writes and reads them.
//
//   Point, Size, Rect      plain records of doubles (the platform's CGPoint/CGSize/CGRect).
//   stringFromRect(r)      "{{x, y}, {w, h}}", each number in its shortest exact form.
//   rectFromString(text)   lenient: the first four numbers found in the text, in order, the
//                          missing ones 0; text without numbers gives the zero rectangle.
//
// Pure functions and value types; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

[[nodiscard]] std::string stringFromRect(const Rect& rect);
[[nodiscard]] Rect rectFromString(std::string_view text);

}  // namespace platform
