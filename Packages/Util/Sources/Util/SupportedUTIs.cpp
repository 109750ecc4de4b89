/*
 * Maps type identifiers and files to a document kind, and kinds to and from their short raw names,
 * by linear scans of two fixed tables. supportedUTIsFromURL reads a file's type identifier and
 * hands it to supportedUTIsFromUTI, so both use the same exact-match table.
 */
#include "Util/SupportedUTIs.hpp"

#include <utility>

#include "FileSystem/FileManager.hpp"

namespace Util {

namespace {

// Several identifiers map to one kind; each identifier appears once, so the first match is the
// only match.
constexpr std::pair<std::string_view, SupportedUTIs> identifierTable[] = {
    {"org.openxmlformats.wordprocessingml.document", SupportedUTIs::word},
    {"com.microsoft.word.openxmlformats.wordprocessingml.document", SupportedUTIs::word},
    {"org.openxmlformats.presentationml.presentation", SupportedUTIs::powerPoint},
    {"com.microsoft.powerpoint.openxmlformats.presentationml.presentation", SupportedUTIs::powerPoint},
    {"public.text", SupportedUTIs::text},
    {"public.plain-text", SupportedUTIs::text},
    {"public.utf8-plain-text", SupportedUTIs::text},
    {"public.utf16-external-plain-text", SupportedUTIs::text},
    {"public.utf16-plain-text", SupportedUTIs::text},
    {"public.html", SupportedUTIs::html},
    {"public.pdf", SupportedUTIs::pdf},
    {"com.adobe.pdf", SupportedUTIs::pdf},
};

// One entry per kind, so rawValue and fromRawValue invert each other: powerPoint gives "pptx", and
// "pptx" gives powerPoint back.
constexpr std::pair<SupportedUTIs, std::string_view> rawValues[] = {
    {SupportedUTIs::word, "docx"}, {SupportedUTIs::powerPoint, "pptx"}, {SupportedUTIs::text, "txt"},
    {SupportedUTIs::html, "html"}, {SupportedUTIs::pdf, "pdf"},         {SupportedUTIs::image, "image"},
};

}  // namespace

std::optional<SupportedUTIs> supportedUTIsFromUTI(std::string_view uti) {
  for (const auto& [identifier, kind] : identifierTable) {
    if (identifier == uti) return kind;
  }
  return std::nullopt;
}

std::optional<SupportedUTIs> supportedUTIsFromURL(const std::filesystem::path& url) {
  std::string identifier;
  try {
    // A file without a type identifier yields "", and a thrown error leaves it "". Neither matches
    // a table entry, so the result is none.
    identifier = platform::resourceValues(url, {platform::typeIdentifierKey}).typeIdentifier.value_or("");
  } catch (const std::exception&) {
    // An unreadable or missing file has no type identifier.
  }
  return supportedUTIsFromUTI(identifier);
}

std::string RawValueTraits<SupportedUTIs>::rawValue(SupportedUTIs kind) {
  for (const auto& [candidate, raw] : rawValues) {
    if (candidate == kind) return std::string(raw);
  }
  // Reached only by a value outside the six enumerators.
  return {};
}

std::optional<SupportedUTIs> RawValueTraits<SupportedUTIs>::fromRawValue(const std::string& raw) {
  for (const auto& [kind, candidate] : rawValues) {
    if (candidate == raw) return kind;
  }
  return std::nullopt;
}

}  // namespace Util
