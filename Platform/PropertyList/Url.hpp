// Url: the platform's URL value, a relative string and an optional base URL.
//
//   Url::fromString(text, base)  a URL from text (the platform's URL(string:relativeTo:));
//                                absent when the text is no valid URL reference.
//   Url::fileURL(path)           a file URL for a path, percent-encoded.
//
// A value type; safe to share between threads (the base is immutable and shared). Equality
// and hash are the platform's: the relative string and the base URL, compared as given, not
// resolved, so "b" relative to "http://x/a/" differs from "http://x/a/b". Unlike a plain
// string it refuses text with characters no URL can hold (blanks, controls, non-ASCII,
// broken percent escapes).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Url {
 public:
  [[nodiscard]] static std::optional<Url> fromString(std::string_view text, const std::optional<Url>& base = std::nullopt);
  // "file://" + the path with every byte outside the path characters percent-encoded; a
  // trailing "/" is added for a directory. A relative path is resolved against the working
  // directory.
  [[nodiscard]] static Url fileURL(const std::filesystem::path& path, bool isDirectory = false);

  [[nodiscard]] const std::string& relativeString() const { return relative_; }
  // Null when the URL has no base.
  [[nodiscard]] const Url* baseURL() const { return base_.get(); }
  // The platform's description: the relative string, then " -- " and the base's description
  // when there is a base.
  [[nodiscard]] std::string description() const;

  friend bool operator==(const Url& left, const Url& right);
  [[nodiscard]] std::size_t hash() const;

 private:
  Url(std::string relative, std::shared_ptr<const Url> base) : relative_(std::move(relative)), base_(std::move(base)) {}

  std::string relative_;
  std::shared_ptr<const Url> base_;
};

}  // namespace platform

template <>
struct std::hash<platform::Url> {
  std::size_t operator()(const platform::Url& url) const { return url.hash(); }
};
