// Application bundles on disk, and the main bundle.
//
//   Bundle   a folder laid out as Name.app/Contents/{Info.plist, MacOS/<executable>, Resources/};
//            its info dictionary is read once, when the object is made. A folder that is no
//            .app bundle is a "flat" bundle: empty info dictionary, resources in the folder.
//   Bundle::main()  the bundle around /proc/self/exe, else the executable's folder.
//
// Thread safety: immutable after construction; safe from any thread.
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
  // The bundle at a folder; none when the path is no folder. An unreadable or malformed
  // Info.plist gives an empty info dictionary.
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

  // Reads Info.plist of an .app folder: none when missing or malformed or no dictionary.
  [[nodiscard]] static std::optional<plist::Dictionary> readInfoDictionary(const std::filesystem::path& bundlePath);
  // CFBundleIdentifier of an info dictionary, when it is a string.
  [[nodiscard]] static std::optional<std::string> bundleIdentifier(const plist::Dictionary& info);

 private:
  Bundle(std::filesystem::path path, bool applicationBundle, plist::Dictionary info);

  std::filesystem::path path_;
  bool applicationBundle_;
  plist::Dictionary info_;
};

}  // namespace platform
