// The file that holds one user-defaults suite on disk, and its safe update.
//
//   SuiteFile::path(suite)   $XDG_CONFIG_HOME/preferences/<suite>.plist (default ~/.config);
//                            none for a name it cannot serve (empty, ".", "..", containing "/"
//                            or NUL) or when no home folder is known. Creates nothing: a
//                            folder that cannot be made only makes writes fail.
//   SuiteFile::createFolder  makes the preferences folder, and the configuration home above
//                            it when that is missing too, 0700 as the XDG base-directory rules
//                            ask (whatever the umask); nothing further up.
//   SuiteFile::read()        the stored dictionary, read as a file others can write: opened
//                            without blocking, regular files only, at most kSettingsFileCap,
//                            and only along a path no other user can change (Core/SecurePath.hpp:
//                            the file or link, its folder and every folder above owned by root
//                            or this user, none writable by others unless sticky), checked
//                            before anything is read. A missing file reads as empty. Only a file
//                            read whole that is no property-list dictionary is corrupt; a file
//                            that cannot be opened or read now (permissions, descriptors, I/O)
//                            is unreadable, and one that is no regular file, too large or not to
//                            be trusted is refused: neither is ever overwritten. The system log
//                            hears once of a file not to be trusted (again only after it was
//                            trusted in between).
//   SuiteFile::update(fn)    read, merge and replace under an advisory lock on
//                            .<suite>.plist.lock: other processes' changes made in between are
//                            read first, so only the keys `fn` changes are overwritten. The new
//                            file is written to a temporary file (exactly the bytes it holds),
//                            fsynced and renamed over the old one, so a reader sees the old or
//                            the new file whole; one flush, the folder is not flushed. With the
//                            lock held, temporaries that a killed writer left behind are
//                            removed. Nothing is written into a folder not to be trusted. A
//                            corrupt file is renamed aside
//                            (<suite>.plist.corrupt-<time>), never lost, and the system log is
//                            told where it lies; if it cannot be moved, nothing is written.
//
// Waiting for the lock: LockWait::none tries once (busy when another holder has it);
// LockWait::bounded waits at most kLockWaitBound, woken when the holder closes the lock file.
//
// Thread safety: the functions are safe from any thread; updates of one suite from several
// threads or processes are serialised by the lock file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "PropertyList/Value.hpp"

namespace platform {

// What tells one version of a file from another without reading it.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // nanoseconds (a rename changes it too)

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class SuiteFile {
 public:
  static constexpr std::chrono::milliseconds kLockWaitBound{1000};

  enum class Status {
    ok,          // `values` holds the file (empty for a missing file)
    corrupt,     // read whole, but no property-list dictionary
    refused,     // no regular file, larger than the cap, or not to be trusted
    unreadable,  // could not be opened or read now; may work later
  };
  struct Contents {
    plist::Dictionary values;
    Status status = Status::ok;
  };

  enum class LockWait { none, bounded };
  enum class Failure {
    busy,    // another holder kept the lock
    failed,  // the folder, lock, file or temporary could not be made, read or written
  };
  struct Written {
    plist::Dictionary values;  // what the file now holds
    FileIdentity identity;     // of the file written
  };
  struct UpdateResult {
    std::optional<Written> written;  // none: nothing on disk changed
    Failure failure = Failure::failed;
  };

  [[nodiscard]] static std::optional<std::filesystem::path> path(std::string_view suiteName);
  static bool createFolder(const std::filesystem::path& folder);

  SuiteFile(std::filesystem::path file, std::string suiteName)
      : file_(std::move(file)), suiteName_(std::move(suiteName)) {}

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  [[nodiscard]] std::filesystem::path folder() const { return file_.parent_path(); }
  [[nodiscard]] std::string lockName() const { return "." + file_.filename().string() + ".lock"; }

  [[nodiscard]] FileIdentity identity() const;
  [[nodiscard]] Contents read() const;
  // `change` receives what is on disk now and edits it.
  [[nodiscard]] UpdateResult update(const std::function<void(plist::Dictionary&)>& change, LockWait wait) const;

 private:
  std::filesystem::path file_;
  std::string suiteName_;
};

}  // namespace platform
