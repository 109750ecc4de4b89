#include "PropertyList/Url.hpp"

#include "PropertyList/Hashing.hpp"

namespace platform {

namespace {

bool isHexDigit(char character) {
  return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
         (character >= 'A' && character <= 'F');
}

bool isUnreserved(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || character == '-' || character == '.' || character == '_' ||
         character == '~';
}

bool isReserved(char character) {
  return std::string_view(":/?#[]@!$&'()*+,;=").find(character) != std::string_view::npos;
}

// What the platform's strict URL parser accepts: URL characters only, and every '%' starts a
// two-digit escape. The empty text is no URL either.
bool isValidReference(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char character = text[index];
    if (character == '%') {
      // Both digits must lie inside the text: in "a%4" (size 3) the '%' at index 1 gives 3 >= 3,
      // so it is refused.
      if (index + 2 >= text.size()) return false;
      if (!isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2])) return false;
      index += 2;
    } else if (!isUnreserved(character) && !isReserved(character)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Url> Url::fromString(std::string_view text, const std::optional<Url>& base) {
  if (!isValidReference(text)) return std::nullopt;
  // The base is copied into a new shared object, so the result holds its own chain whatever
  // happens to the caller's optional.
  return Url(std::string(text), base ? std::make_shared<const Url>(*base) : nullptr);
}

Url Url::fileURL(const std::filesystem::path& path, bool isDirectory) {
  static constexpr char hexDigits[] = "0123456789ABCDEF";
  std::string text = "file://";
  // Like the platform, a relative path is taken relative to the working directory.
  std::error_code ignored;
  const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ignored);
  std::string native = absolute.native();
  if (native.empty() || native.front() != '/') native.insert(native.begin(), '/');
  for (const char character : native) {
    // Reserved characters that keep their meaning inside a path stay; the rest is escaped.
    if (isUnreserved(character) || std::string_view("/!$&'()*+,;=:@").find(character) != std::string_view::npos) {
      text += character;
    } else {
      // The cast keeps the shift from sign-extending bytes of 0x80 and above. A space (0x20)
      // becomes "%20", and the byte 0xC3 becomes "%C3".
      const auto byte = static_cast<unsigned char>(character);
      text += '%';
      text += hexDigits[byte >> 4];
      text += hexDigits[byte & 0x0f];
    }
  }
  if (isDirectory && (native.empty() || native.back() != '/')) text += '/';
  return Url(std::move(text), nullptr);
}

std::string Url::description() const {
  if (!base_) return relative_;
  return relative_ + " -- " + base_->description();
}

bool operator==(const Url& left, const Url& right) {
  if (left.relative_ != right.relative_) return false;
  // When either base is null, the two are equal only if both are.
  if (!left.base_ || !right.base_) return !left.base_ && !right.base_;
  return *left.base_ == *right.base_;
}

std::size_t Url::hash() const {
  Hasher hasher;
  hasher.combine(relative_);
  // A URL without a base mixes in 0; otherwise it mixes in the base's own hash, so the hash
  // follows the chain as equality does.
  hasher.combine(base_ ? static_cast<std::uint64_t>(base_->hash()) : std::uint64_t{0});
  return hasher.finalize();
}

}  // namespace platform
