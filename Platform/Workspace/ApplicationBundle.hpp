// Application bundles as the workspace trusts them: opened, read and started only along paths
// that no other user can change (Core/SecurePath.hpp), and Info.plist read only once the bundle
// folder, Contents and Info.plist have passed that check.
//
//   BundleSummary      what the workspace needs of an Info.plist: CFBundleIdentifier and
//                      CFBundleExecutable (when a plain file name). The decoded dictionary is
//                      dropped at once.
//   ApplicationBundle  a bundle by an absolute path, or as an entry of an applications folder
//                      opened securely, with
//     summary()        its Info.plist's summary. Process-wide, summaries are kept by bundle path
//                      with the identity of the Info.plist they were read from (device, inode,
//                      size, modification and change times): a later call walks the path for
//                      the file's metadata (nothing opened) and reads the file again only when
//                      it changed.
//     openProgram(executable)
//                      Contents/MacOS/<executable> opened securely, below the bundle folder opened
//                      securely; links may not lead out of the bundle.
//
// Costs: a summary kept and still current costs one fstatat per component on the way (three
// below the applications folder); a new one a second walk, a read and a decode. The bundle
// folder is only opened for its program. Thread safety: an ApplicationBundle is for one thread at
// a time; the summaries kept are shared under a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Core/SecurePath.hpp"

namespace platform {

struct BundleSummary {
  std::optional<std::string> identifier;
  std::optional<std::string> executable;
};

class ApplicationBundle {
 public:
  // `path` is absolute.
  [[nodiscard]] static ApplicationBundle open(const std::filesystem::path& path);
  // The entry `name` of `folder` (opened securely, at `folderPath`), which must outlive the
  // object.
  [[nodiscard]] static ApplicationBundle openIn(const SecureFile& folder, const std::filesystem::path& folderPath,
                                                std::string_view name);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The summary, and how reading Info.plist went: `summary` is set only when `status` is ok; a
  // file that is no property-list dictionary is refused.
  struct Summary {
    SecureFile::Status status = SecureFile::Status::missing;
    std::string offending;  // untrusted: what broke the rule
    std::optional<BundleSummary> summary;
  };
  [[nodiscard]] Summary summary() const;

  [[nodiscard]] SecureFile openProgram(std::string_view executable) const;

 private:
  ApplicationBundle(std::filesystem::path path, const SecureFile* folder, std::string name)
      : path_(std::move(path)), folder_(folder), name_(std::move(name)) {}

  // `below` the bundle folder (itself for an empty path), walked from the applications folder
  // (from "/" for a bundle linked into it from elsewhere) or from "/".
  [[nodiscard]] SecureFile reach(const std::filesystem::path& below, SecureTarget target) const;

  std::filesystem::path path_;
  const SecureFile* folder_;  // the applications folder of openIn, else none
  std::string name_;          // the entry in it
};

}  // namespace platform
