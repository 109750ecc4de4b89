// The document kinds the suite translates.
//
//   SupportedUTIs            word, powerPoint, text, html, pdf, image; raw values "docx",
//                            "pptx", "txt", "html", "pdf", "image" (exact, case-sensitive).
//   supportedUTIsFromUTI     the kind of a uniform type identifier by exact match against a
//                            fixed table (no conformance lookup: a subtype gives none). Besides
//                            the plain-text identifiers, "public.text" counts as text.
//   supportedUTIsFromURL     the kind of an existing file's type identifier (from its name
//                            extension); none for a missing file.
//   documentTypes            the five document kinds, image excluded.
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Util/RawRepresentable.hpp"

namespace Util {

enum class SupportedUTIs { word, powerPoint, text, html, pdf, image };

inline constexpr std::array<SupportedUTIs, 6> allSupportedUTIs{SupportedUTIs::word, SupportedUTIs::powerPoint,
                                                               SupportedUTIs::text, SupportedUTIs::html,
                                                               SupportedUTIs::pdf,  SupportedUTIs::image};
inline constexpr std::array<SupportedUTIs, 5> documentTypes{SupportedUTIs::word, SupportedUTIs::powerPoint,
                                                            SupportedUTIs::text, SupportedUTIs::html,
                                                            SupportedUTIs::pdf};

[[nodiscard]] std::optional<SupportedUTIs> supportedUTIsFromUTI(std::string_view uti);
[[nodiscard]] std::optional<SupportedUTIs> supportedUTIsFromURL(const std::filesystem::path& url);

template <>
struct RawValueTraits<SupportedUTIs> {
  using RawValue = std::string;
  static std::string rawValue(SupportedUTIs kind);
  static std::optional<SupportedUTIs> fromRawValue(const std::string& raw);
};

}  // namespace Util
