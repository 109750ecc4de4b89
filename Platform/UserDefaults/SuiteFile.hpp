// The file that holds one user-defaults suite on disk, and its safe update.
//
//   SuiteFile::path(suite)   $XDG_CONFIG_HOME/preferences/<suite>.plist (default ~/.config);
//                            none for a name it cannot serve (empty, ".", "..", containing "/"
//                            or NUL) or when the folder cannot be created.
//   SuiteFile::read()        the stored dictionary: a missing file reads as empty, a file that
//                            is no property-list dictionary reads as empty and is reported as
//                            corrupt.
//   SuiteFile::update(fn)    read, merge and replace under an advisory lock: other processes'
//                            changes made in between are read first, so only the keys `fn`
//                            changes are overwritten. A corrupt file is kept aside, never lost.
//                            The new file is written to a temporary file, fsynced and renamed
//                            over the old one, so a reader sees the old or the new file whole.
//
// Thread safety: the functions are safe from any thread; updates of one suite from several
// threads or processes are serialised by the lock file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "PropertyList/Value.hpp"

namespace platform {

class SuiteFile {
 public:
  struct Contents {
    plist::Dictionary values;
    bool corrupt = false;  // the file exists but holds no property-list dictionary
  };

  [[nodiscard]] static std::optional<std::filesystem::path> path(std::string_view suiteName);

  explicit SuiteFile(std::filesystem::path file) : file_(std::move(file)) {}

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  [[nodiscard]] Contents read() const;
  // `change` receives what is on disk now and edits it; returns the dictionary written, or
  // none when the file could not be locked or written (nothing on disk changed then).
  [[nodiscard]] std::optional<plist::Dictionary> update(const std::function<void(plist::Dictionary&)>& change) const;

 private:
  std::filesystem::path file_;
};

}  // namespace platform
