// renameWithoutReplacing(from, to): moves a file to a name that must not exist yet, in one step
// no other process can slip a file between: 0, or the errno (EEXIST when `to` exists). On a
// file system without RENAME_NOREPLACE a hard link, which never replaces either, and an unlink
// of the old name stand in.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace platform {

inline int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace platform
