// Application bundles on disk, and the main bundle.
//
//   Bundle   a folder laid out as Name.app/Contents/{Info.plist, MacOS/<executable>, Resources/};
//            one object per path for the life of the process, as the platform keeps them: its
//            info dictionary is read once, when the object is made, and a later change to the
//            file is not seen. A folder that is no .app bundle is a "flat" bundle: empty info
//            dictionary, resources in the folder.
//   Bundle::main()  the bundle around /proc/self/exe, else the executable's folder.
//
// Info.plist is read as a file others may write: without blocking, only when it is a regular
// file of at most kBundleFileCap bytes; anything else reads as no info dictionary.
//
// Costs: the first atPath() of a folder stats it and reads and decodes its Info.plist; later
// calls with the same path are one lookup under a lock.
//
// Thread safety: a Bundle is immutable; atPath() and main() are safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PropertyList/Value.hpp"

namespace platform {

class Bundle {
 public:
  // The bundle at a folder, the same object for the same path every time; none when the path
  // is no folder. A missing, unreadable, refused or malformed Info.plist gives an empty info
  // dictionary.
  [[nodiscard]] static std::shared_ptr<Bundle> atPath(const std::filesystem::path& path);
  // The process's own bundle, made once.
  [[nodiscard]] static std::shared_ptr<Bundle> main();
  // The .app folder that contains `file` within its Contents/MacOS/ folder, if any.
  [[nodiscard]] static std::optional<std::filesystem::path> bundlePathContainingExecutable(
      const std::filesystem::path& file);

  [[nodiscard]] const std::filesystem::path& bundlePath() const { return path_; }
  [[nodiscard]] bool isApplicationBundle() const { return applicationBundle_; }
  [[nodiscard]] const plist::Dictionary& infoDictionary() const { return info_; }
  [[nodiscard]] std::optional<plist::Value> objectForInfoDictionaryKey(std::string_view key) const;
  // CFBundleIdentifier, when it is a string.
  [[nodiscard]] std::optional<std::string> bundleIdentifier() const;
  // Contents/MacOS/<CFBundleExecutable>; none when the info dictionary names no executable.
  [[nodiscard]] std::optional<std::filesystem::path> executablePath() const;
  // Contents/Resources for an .app bundle, the folder itself for a flat one.
  [[nodiscard]] std::filesystem::path resourcePath() const;
  // <resources>/<name>.<extension> when that file exists.
  [[nodiscard]] std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                                     std::string_view extension) const;

  // Reads Info.plist of an .app folder now, bypassing the objects atPath() keeps: none when it
  // is missing, unreadable, refused, malformed or no dictionary.
  [[nodiscard]] static std::optional<plist::Dictionary> readInfoDictionary(const std::filesystem::path& bundlePath);

 private:
  Bundle(std::filesystem::path path, bool applicationBundle, plist::Dictionary info);

  std::filesystem::path path_;
  bool applicationBundle_;
  plist::Dictionary info_;
};

}  // namespace platform
