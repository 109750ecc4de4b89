// How the suite's applications translate a PDF file, and the setting that chooses it.
//
//   PDFMechanism          documentTranslation or textTranslation.
//   PDFMechanismSetting   ask (ask the user each time) or alwaysUse(mechanism).
//   ...CodingKeys         the key sets of their keyed forms (an enum class cannot nest types,
//                         so PDFMechanism's sets stand beside it with its name as prefix).
//   Keyed forms           { "documentTranslation": {} }, { "textTranslation": {} },
//                         { "ask": {} }, { "alwaysUse": { "_0": <mechanism> } }.
//                         Decoding counts only the keys that name a case; anything but exactly
//                         one fails as a type mismatch, "Invalid number of keys found,
//                         expected one."; the contents of a payload-free case are not read.
//
// Value types; equality by case (and mechanism); hash by position. Thread safety: plain values.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "TarvoSettings/CodableTransformer.hpp"

namespace TarvoSettings {

enum class PDFMechanism { documentTranslation, textTranslation };

enum class PDFMechanismCodingKeys { documentTranslation, textTranslation };
inline constexpr CodingKeySet<PDFMechanismCodingKeys, 2> pdfMechanismCodingKeys{{"documentTranslation", "textTranslation"}};
enum class PDFMechanismDocumentTranslationCodingKeys {};
enum class PDFMechanismTextTranslationCodingKeys {};

// The description of the key-count failure of both keyed forms.
inline constexpr std::string_view invalidNumberOfKeysDescription = "Invalid number of keys found, expected one.";

class PDFMechanismSetting {
 public:
  enum class Case { ask, alwaysUse };

  enum class CodingKeys { ask, alwaysUse };
  static constexpr CodingKeySet<CodingKeys, 2> codingKeys{{"ask", "alwaysUse"}};
  enum class AskCodingKeys {};
  enum class AlwaysUseCodingKeys { _0 };
  static constexpr CodingKeySet<AlwaysUseCodingKeys, 1> alwaysUseCodingKeys{{"_0"}};

  [[nodiscard]] static PDFMechanismSetting ask() { return PDFMechanismSetting(std::nullopt); }
  [[nodiscard]] static PDFMechanismSetting alwaysUse(PDFMechanism mechanism) { return PDFMechanismSetting(mechanism); }

  [[nodiscard]] Case kind() const { return mechanism_ ? Case::alwaysUse : Case::ask; }
  // The payload of alwaysUse; absent for ask.
  [[nodiscard]] std::optional<PDFMechanism> mechanism() const { return mechanism_; }

  friend bool operator==(const PDFMechanismSetting&, const PDFMechanismSetting&) = default;
  [[nodiscard]] std::size_t hash() const;

 private:
  explicit PDFMechanismSetting(std::optional<PDFMechanism> mechanism) : mechanism_(mechanism) {}

  std::optional<PDFMechanism> mechanism_;
};

}  // namespace TarvoSettings

template <>
struct platform::plist::Coding<TarvoSettings::PDFMechanism> {
  static void encode(Encoder& encoder, TarvoSettings::PDFMechanism value);
  static TarvoSettings::PDFMechanism decode(const Decoder& decoder);
};

template <>
struct platform::plist::Coding<TarvoSettings::PDFMechanismSetting> {
  static void encode(Encoder& encoder, const TarvoSettings::PDFMechanismSetting& value);
  static TarvoSettings::PDFMechanismSetting decode(const Decoder& decoder);
};

template <>
struct std::hash<TarvoSettings::PDFMechanismSetting> {
  std::size_t operator()(const TarvoSettings::PDFMechanismSetting& setting) const { return setting.hash(); }
};
