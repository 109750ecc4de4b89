/*
 * Decodes property-list bytes by checking for the binary magic prefix and handing the bytes to
 * this layer's binary reader or, otherwise, to its XML reader. Binary output comes straight from
 * the binary writer. XML output is made by writing binary first and having the codec library
 * convert that to text. readDictionary reads a capped file, decodes it and keeps the result only
 * when its root is a dictionary.
 */
#include "PropertyList/Codec.hpp"

#include <plist/plist.h>

#include <cstring>
#include <memory>

#include "Core/UntrustedFile.hpp"
#include "PropertyList/BinaryFormat.hpp"
#include "PropertyList/XmlFormat.hpp"

namespace platform::plist {

namespace {

// Lets a unique_ptr release a codec-library node through plist_free.
struct NodeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

}  // namespace

std::optional<Value> decode(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view binaryMagic = "bplist";
  // The prefix test needs at least six bytes, so shorter input such as "bplis" falls through to
  // the XML reader.
  if (bytes.size() >= binaryMagic.size() && std::memcmp(bytes.data(), binaryMagic.data(), binaryMagic.size()) == 0) {
    return binary::decode(bytes);
  }
  if (bytes.empty()) return std::nullopt;
  return xml::decode(bytes);
}

std::optional<Value> decode(std::string_view bytes) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> encodeBinary(const Value& value) { return binary::encode(value); }

std::string encodeXml(const Value& value) {
  // Through the binary form, so that the codec library sees each integer's width.
  const auto bytes = binary::encode(value);
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
  // Frees the converted tree on every return path, including the early empty return below.
  const Node owner(root);
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root, &text, &length);
  // No text from the conversion yields an empty string, not an error.
  if (text == nullptr) return {};
  std::string result(text, length);
  plist_to_xml_free(text);
  return result;
}

std::optional<Dictionary> readDictionary(const std::filesystem::path& path) {
  return readDictionary(path, kSettingsFileCap);
}

std::optional<Dictionary> readDictionary(const std::filesystem::path& path, std::size_t cap) {
  const auto file = readUntrustedFile(path, cap);
  if (!file.ok()) return std::nullopt;
  auto value = decode(file.bytes);
  if (!value) return std::nullopt;
  if (auto* dictionary = value->get<Dictionary>()) return std::move(*dictionary);
  return std::nullopt;
}

}  // namespace platform::plist
