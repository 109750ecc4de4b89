// Opening a file or folder by a path that no one but root and this user can change: the one
// check behind everything the platform layer runs or obeys from a place others might reach
// (application bundles and their programs, the settings suites).
//
//   openSecurely(path, target)      walks an absolute path from "/", component by component
//   openSecurelyBeneath(folder, folderPath, path, target)
//                                   walks a relative path from a folder opened securely before
//                                   (as it was checked then); links that lead out of it
//                                   (absolute, or ".." above it) fail the rule
//   SecureFile                      what a walk found: the target opened (or only its metadata),
//                                   or why not
//
// The rule (that of OpenSSH's StrictModes and sudo's secure path), for every step, links
// included, checked with fstatat before the step is taken and with fstat once it is open:
//   - every folder, every link and the target is owned by root or by this process's effective
//     user;
//   - a folder on the way is writable by neither its group nor others, unless it is sticky
//     (/tmp): there only an entry's owner may rename or remove the entry, and the entry is root's
//     or the user's by the first rule;
//   - the target, unless it is a folder (then as a folder on the way), is writable by neither
//     its group nor others;
//   - a link is followed (40 in all at most) and its target is walked by the same rule.
// A path that passes is one that no other user can redirect, replace or write while it passes:
// what the walk opened stays what it checked. Links are resolved by the walk itself, and every
// component is opened with O_NOFOLLOW and compared (fstat: device and inode) with what was
// checked. For a folder or a program the walk holds each folder open (O_PATH) while it looks up
// the next component, so the path is resolved exactly once, even against root and this user;
// for contents and metadata the folders on the way are looked into by their path from the last
// folder opened (fewer system calls), which is as exact against every other user. Nothing is
// read, and no file but the target is opened, before the rule holds up to it.
//
// Targets:
//   folder    a folder, opened O_PATH (the base for openSecurelyBeneath)
//   program   a regular file, opened for reading when this process may read it, else O_PATH:
//             either is enough to execute it (execveat with AT_EMPTY_PATH) and to inspect it
//   contents  a regular file opened for reading without blocking; anything else is refused
//             before it is opened (a FIFO never blocks the reader, a device is never opened)
//   metadata  any kind of file, nothing opened: only `metadata` is set
//
// Statuses: ok; missing (no such component: ENOENT, ENOTDIR); untrusted (the rule fails:
// `offending` says where and how); refused (not the kind of file asked for, or a loop of links);
// unreadable (any other failure, EACCES, EMFILE, EIO, or a component replaced while it was
// looked at: may work later, and never to be taken for a damaged file).
//
// Costs: per component one fstatat; for the target (but for metadata) one openat and one fstat;
// for a folder or a program also one openat and one fstat per folder on the way.
// Thread safety: pure functions of the file system.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "Core/UniqueDescriptor.hpp"

namespace platform {

enum class SecureTarget { folder, program, contents, metadata };

struct SecureFile {
  enum class Status { ok, missing, untrusted, refused, unreadable };
  Status status = Status::missing;
  UniqueDescriptor descriptor;    // ok, unless the target was `metadata`
  struct stat metadata {};        // ok: the target's
  int errorNumber = 0;            // errno of the failed step, else 0
  std::string offending;          // untrusted: "<path> is <why>", for messages

  [[nodiscard]] bool ok() const { return status == Status::ok; }
};

// Whether root or this process's effective user owns a file of this metadata.
[[nodiscard]] bool ownedByRootOrUser(const struct stat& metadata);

// `path` must be absolute (a relative one is refused: it has no trusted start).
[[nodiscard]] SecureFile openSecurely(const std::filesystem::path& path, SecureTarget target);
// `folder` is a folder opened securely (SecureTarget::folder), anything else is refused; it is
// only borrowed for the walk. `folderPath` names it in `offending`. An empty `path` is the folder
// itself (opened anew).
[[nodiscard]] SecureFile openSecurelyBeneath(const SecureFile& folder, const std::filesystem::path& folderPath,
                                             const std::filesystem::path& path, SecureTarget target);

}  // namespace platform
