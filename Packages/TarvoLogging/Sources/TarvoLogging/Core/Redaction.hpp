// Redaction of the user's names in texts that may reach a log.
//
//   Escaped        a raw text with its 16 regular-expression characters backslash-escaped
//                  (\ - [ ] / { } ( ) * + ? . ^ $ |, the backslash first).
//   Sensitive      one value to redact with its word-boundary class: noBoundaries (starts and
//                  ends with a word character), leftBoundary (only ends with one),
//                  rightBoundary (only starts with one), bothBoundaries (neither, or empty).
//   redactionList() the process-wide list, made on first use: the user's full name (first
//                  GECOS field), then the short account name.
//   redact(text)   every whole-word, case-sensitive occurrence of each listed value replaced
//                  by "[REDACTED]"; a text of only whitespace and newlines gives "".
//
// Regular expressions are ICU's, so word characters and boundaries follow ICU's rules.
// Thread safety: all functions are safe from any thread; the list is built once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace TarvoLogging {

struct Escaped {
  explicit Escaped(std::string_view raw);
  std::string string;
  friend bool operator==(const Escaped&, const Escaped&) = default;
};

class Sensitive {
 public:
  enum class Case { noBoundaries, leftBoundary, rightBoundary, bothBoundaries };

  // Classifies the raw text (with ICU's \b) and escapes it.
  explicit Sensitive(std::string_view raw);

  [[nodiscard]] static Sensitive noBoundaries(Escaped value) { return {Case::noBoundaries, std::move(value)}; }
  [[nodiscard]] static Sensitive leftBoundary(Escaped value) { return {Case::leftBoundary, std::move(value)}; }
  [[nodiscard]] static Sensitive rightBoundary(Escaped value) { return {Case::rightBoundary, std::move(value)}; }
  [[nodiscard]] static Sensitive bothBoundaries(Escaped value) { return {Case::bothBoundaries, std::move(value)}; }

  [[nodiscard]] Case kind() const { return kind_; }
  [[nodiscard]] const Escaped& escaped() const { return escaped_; }
  // The assertion before and the assertion after the escaped value.
  [[nodiscard]] std::string pattern() const;

  friend bool operator==(const Sensitive&, const Sensitive&) = default;

 private:
  Sensitive(Case kind, Escaped escaped) : kind_(kind), escaped_(std::move(escaped)) {}
  Case kind_;
  Escaped escaped_;
};

// The user's names as the platform gives them: full name (first GECOS field) and short name.
struct UserNames {
  std::string fullName;
  std::string shortName;
};
[[nodiscard]] UserNames currentUserNames();

[[nodiscard]] const std::vector<Sensitive>& redactionList();
// For tests and tools: the names redactionList() is built from, instead of the user's own.
// Takes effect only before the list's first use; returns whether it did.
bool setRedactionUserNamesBeforeFirstUse(UserNames names);

[[nodiscard]] std::string redact(std::string_view text);
// The same with a given list, in its order.
[[nodiscard]] std::string redact(std::string_view text, const std::vector<Sensitive>& list);

// Whitespace and newlines (Unicode White_Space) removed from both ends.
[[nodiscard]] std::string trimmingWhitespaceAndNewlines(std::string_view text);
// The same as a view into `text`, which must outlive it. Bytes that are not UTF-8 end the
// trimming there.
[[nodiscard]] std::string_view withoutSurroundingWhitespace(std::string_view text);

}  // namespace TarvoLogging
