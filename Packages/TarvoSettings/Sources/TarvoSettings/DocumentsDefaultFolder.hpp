// The folder the suite's applications use by default for documents.
//
//   DocumentsDefaultFolder   askAlways (ask the user each time) or directory(url:).
//                            A value type; equality and hash over the case and the URL.
//   State                    the case without its payload: askAlways = 0, directory = 1;
//                            coded as its raw integer.
//   CodingKeys               "state", "directoryURL".
//   Keyed form               { "state": 0 } or { "state": 1, "directoryURL": <URL keyed form> }.
//                            Decoding ignores other keys, and "directoryURL" when "state" is 0;
//                            a state other than 0 or 1 is corrupt data.
//
// Thread safety: a plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "PropertyList/Url.hpp"
#include "TarvoSettings/CodableTransformer.hpp"

namespace TarvoSettings {

class DocumentsDefaultFolder {
 public:
  enum class State : std::int64_t { askAlways = 0, directory = 1 };
  static constexpr std::array<State, 2> allStates{State::askAlways, State::directory};
  [[nodiscard]] static constexpr std::int64_t rawValue(State state) { return static_cast<std::int64_t>(state); }
  [[nodiscard]] static constexpr std::optional<State> stateFromRawValue(std::int64_t rawValue) {
    if (rawValue == 0) return State::askAlways;
    if (rawValue == 1) return State::directory;
    return std::nullopt;
  }

  enum class CodingKeys { state, directoryURL };
  static constexpr CodingKeySet<CodingKeys, 2> codingKeys{{"state", "directoryURL"}};

  [[nodiscard]] static DocumentsDefaultFolder askAlways() { return DocumentsDefaultFolder(std::nullopt); }
  [[nodiscard]] static DocumentsDefaultFolder directory(platform::Url url) { return DocumentsDefaultFolder(std::move(url)); }

  [[nodiscard]] State state() const { return url_ ? State::directory : State::askAlways; }
  // The folder of directory(url:); absent for askAlways.
  [[nodiscard]] const std::optional<platform::Url>& url() const { return url_; }

  friend bool operator==(const DocumentsDefaultFolder&, const DocumentsDefaultFolder&) = default;
  [[nodiscard]] std::size_t hash() const;

 private:
  explicit DocumentsDefaultFolder(std::optional<platform::Url> url) : url_(std::move(url)) {}

  std::optional<platform::Url> url_;
};

}  // namespace TarvoSettings

template <>
struct platform::plist::Coding<TarvoSettings::DocumentsDefaultFolder::State> {
  static void encode(Encoder& encoder, TarvoSettings::DocumentsDefaultFolder::State value);
  static TarvoSettings::DocumentsDefaultFolder::State decode(const Decoder& decoder);
};

template <>
struct platform::plist::Coding<TarvoSettings::DocumentsDefaultFolder> {
  static void encode(Encoder& encoder, const TarvoSettings::DocumentsDefaultFolder& value);
  static TarvoSettings::DocumentsDefaultFolder decode(const Decoder& decoder);
};

template <>
struct std::hash<TarvoSettings::DocumentsDefaultFolder> {
  std::size_t operator()(const TarvoSettings::DocumentsDefaultFolder& folder) const { return folder.hash(); }
};
