/*
 * Converts CGRect values to and from the platform's "{{x, y}, {w, h}}" text. Writing prints each
 * coordinate in its shortest round-trip form. Reading scans left to right, takes the first four
 * numbers in order, ignores whatever lies between them and leaves missing numbers at 0.
 */
#include "PropertyList/Geometry.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

namespace platform {

namespace {

std::string shortest(double value) {
  if (value == 0) return "0";  // also folds -0 into the platform's "0"
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

// True for a digit, a sign then a digit, or an optional sign then a dot and a digit, so "-x" or a
// lone "." is skipped as a separator. index must be below the text's size.
bool startsNumber(std::string_view text, std::size_t index) {
  const auto isDigit = [](char character) { return character >= '0' && character <= '9'; };
  if (isDigit(text[index])) return true;
  const bool sign = text[index] == '-' || text[index] == '+';
  const std::size_t next = sign ? index + 1 : index;
  if (next < text.size() && isDigit(text[next])) return true;
  return next + 1 < text.size() && text[next] == '.' && isDigit(text[next + 1]);
}

}  // namespace

std::string stringFromRect(const CGRect& rect) {
  return "{{" + shortest(rect.origin.x) + ", " + shortest(rect.origin.y) + "}, {" + shortest(rect.size.width) +
         ", " + shortest(rect.size.height) + "}}";
}

CGRect rectFromString(std::string_view text) {
  std::array<double, 4> numbers{};
  std::size_t found = 0;
  std::size_t index = 0;
  while (index < text.size() && found < numbers.size()) {
    if (!startsNumber(text, index)) {
      ++index;
      continue;
    }
    const char* begin = text.data() + index;
    // std::from_chars takes a leading minus but not a plus, so the plus is stepped over.
    if (*begin == '+') ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      // Out of range still consumed a number: read it as the platform's scanner would, inf or 0.
      value = std::strtod(std::string(begin, result.ptr).c_str(), nullptr);
    } else if (result.ec != std::errc()) {
      ++index;
      continue;
    }
    numbers[found++] = value;
    index = static_cast<std::size_t>(result.ptr - text.data());
  }
  return CGRect{CGPoint{numbers[0], numbers[1]}, CGSize{numbers[2], numbers[3]}};
}

}  // namespace platform
