#include "Core/SecurePath.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

using Status = SecureFile::Status;

constexpr int kLinkLimit = 40;            // as the kernel's own
constexpr std::size_t kLinkLengthCap = 1 << 16;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// A folder the walk has checked and holds open (or borrows: the start of a walk beneath a
// folder), named for messages.
struct Folder {
  UniqueDescriptor owned;
  int descriptor = -1;   // owned's, or borrowed, or the nearest opened folder's above
  std::string relative;  // from `descriptor` to this folder, "" or ending in "/"
  struct stat metadata {};
  std::string path;
};

SecureFile failed(Status status, int errorNumber) {
  SecureFile file;
  file.status = status;
  file.errorNumber = errorNumber;
  return file;
}

// A failed system call on the way: missing when a component is not there.
SecureFile failedStep(int errorNumber) {
  return failed(errorNumber == ENOENT || errorNumber == ENOTDIR ? Status::missing : Status::unreadable, errorNumber);
}

SecureFile untrusted(const std::string& where, const std::string& why) {
  SecureFile file = failed(Status::untrusted, 0);
  file.offending = where + " is " + why;
  return file;
}

std::optional<std::string> ownerProblem(const struct stat& metadata, uid_t user) {
  if (metadata.st_uid == 0 || metadata.st_uid == user) return std::nullopt;
  return "owned by user " + std::to_string(metadata.st_uid);
}

std::optional<std::string> writableProblem(const struct stat& metadata) {
  if ((metadata.st_mode & kWritableByOthers) == 0) return std::nullopt;
  return (metadata.st_mode & S_IWOTH) != 0 ? "writable by others" : "writable by its group";
}

// A folder others may write is safe to pass through only when it is sticky.
std::optional<std::string> folderProblem(const struct stat& metadata) {
  if ((metadata.st_mode & S_ISVTX) != 0) return std::nullopt;
  return writableProblem(metadata);
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Adds the components of `path` to the components still to walk, so that its first comes next.
void pushComponents(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    const std::string_view component = path.substr(0, end);
    if (!component.empty() && component != ".") components.emplace_back(component);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
  }
  pending.insert(pending.end(), components.rbegin(), components.rend());
}

std::optional<std::string> readLink(int folder, const std::string& name, int& errorNumber) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) {
      errorNumber = errno;
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    if (target.size() >= kLinkLengthCap) {
      errorNumber = ENAMETOOLONG;
      return std::nullopt;
    }
    target.resize(target.size() * 2);
  }
}

// After an open: the file opened is the one looked at, and still passes the rule (its fstat is
// what counts from now on).
std::optional<SecureFile> changedSinceLooked(int descriptor, const struct stat& looked, struct stat& opened,
                                             uid_t user, const std::string& shown) {
  if (::fstat(descriptor, &opened) != 0) return failed(Status::unreadable, errno);
  if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino ||
      (opened.st_mode & S_IFMT) != (looked.st_mode & S_IFMT)) {
    return failed(Status::unreadable, EAGAIN);  // replaced meanwhile: look again later
  }
  if (auto problem = ownerProblem(opened, user)) return untrusted(shown, *problem);
  return std::nullopt;
}

// The last component, a file that is no folder, looked at as `metadata`.
SecureFile openTarget(const Folder& folder, const std::string& name, const struct stat& metadata,
                      const std::string& shown, SecureTarget target, uid_t user) {
  if (target == SecureTarget::folder) return failed(Status::refused, ENOTDIR);
  if (target != SecureTarget::metadata && !S_ISREG(metadata.st_mode)) return failed(Status::refused, 0);
  if (auto problem = writableProblem(metadata)) return untrusted(shown, *problem);
  if (target == SecureTarget::metadata) {
    SecureFile file = failed(Status::ok, 0);
    file.metadata = metadata;
    return file;
  }
  constexpr int reading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
  UniqueDescriptor opened(::openat(folder.descriptor, name.c_str(), reading));
  if (!opened.valid() && errno == EACCES && target == SecureTarget::program) {
    opened.reset(::openat(folder.descriptor, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!opened.valid()) return failedStep(errno);
  SecureFile file = failed(Status::ok, 0);
  if (auto failure = changedSinceLooked(opened.get(), metadata, file.metadata, user, shown)) return std::move(*failure);
  if (auto problem = writableProblem(file.metadata)) return untrusted(shown, *problem);
  file.descriptor = std::move(opened);
  return file;
}

SecureFile walk(Folder start, bool beneath, std::string_view path, SecureTarget target) {
  const uid_t user = ::geteuid();
  if (auto problem = ownerProblem(start.metadata, user)) return untrusted(start.path, *problem);
  std::vector<Folder> folders;
  folders.push_back(std::move(start));
  std::vector<std::string> pending;
  pushComponents(path, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      // Every folder held was entered from the one before it, so that one is its parent.
      if (folders.size() > 1) {
        folders.pop_back();
      } else if (beneath) {
        return untrusted(joined(folders.front().path, ".."), "outside " + folders.front().path);
      }
      continue;
    }
    const Folder& folder = folders.back();
    if (auto problem = folderProblem(folder.metadata)) return untrusted(folder.path, *problem);
    const std::string shown = joined(folder.path, name);
    const std::string lookedUp = folder.relative + name;
    struct stat metadata {};
    if (::fstatat(folder.descriptor, lookedUp.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) return failedStep(errno);
    if (auto problem = ownerProblem(metadata, user)) return untrusted(shown, *problem);

    if (S_ISLNK(metadata.st_mode)) {
      if (++links > kLinkLimit) return failed(Status::refused, ELOOP);
      int errorNumber = 0;
      const auto linked = readLink(folder.descriptor, lookedUp, errorNumber);
      if (!linked) return failedStep(errorNumber);
      if (linked->starts_with('/')) {
        if (beneath) return untrusted(shown, "a link out of " + folders.front().path);
        folders.erase(folders.begin() + 1, folders.end());  // on from "/"
      }
      pushComponents(*linked, pending);
      continue;
    }
    if (!S_ISDIR(metadata.st_mode)) {
      if (!pending.empty()) return failed(Status::missing, ENOTDIR);
      return openTarget(folder, lookedUp, metadata, shown, target, user);
    }
    if (target == SecureTarget::metadata || target == SecureTarget::contents) {
      // For what is only looked at or read, the folder is not opened but looked into by its
      // path from the last one opened: each folder on the way passed the rule before the next
      // was looked up, so only root or this user could make the path name another one meanwhile.
      Folder entered;
      entered.descriptor = folder.descriptor;
      entered.relative = lookedUp + "/";
      entered.metadata = metadata;
      entered.path = shown;
      folders.push_back(std::move(entered));
      continue;
    }
    UniqueDescriptor opened(::openat(folder.descriptor, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return failed(errno == ENOENT ? Status::missing : Status::unreadable, errno);
    Folder entered;
    if (auto failure = changedSinceLooked(opened.get(), metadata, entered.metadata, user, shown)) {
      return std::move(*failure);
    }
    entered.descriptor = opened.get();
    entered.owned = std::move(opened);
    entered.path = shown;
    folders.push_back(std::move(entered));
  }
  // The path ends at a folder.
  Folder& last = folders.back();
  if (target != SecureTarget::folder && target != SecureTarget::metadata) return failed(Status::refused, EISDIR);
  if (auto problem = folderProblem(last.metadata)) return untrusted(last.path, *problem);
  SecureFile file = failed(Status::ok, 0);
  file.metadata = last.metadata;
  if (target == SecureTarget::folder) {
    file.descriptor = last.owned.valid() ? std::move(last.owned) : UniqueDescriptor(::fcntl(last.descriptor, F_DUPFD_CLOEXEC, 0));
    if (!file.descriptor.valid()) return failed(Status::unreadable, errno);
  }
  return file;
}

}  // namespace

bool ownedByRootOrUser(const struct stat& metadata) { return !ownerProblem(metadata, ::geteuid()); }

SecureFile openSecurely(const fs::path& path, SecureTarget target) {
  if (!path.is_absolute()) return failed(Status::refused, EINVAL);
  Folder root;
  root.owned.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  root.descriptor = root.owned.get();
  if (!root.owned.valid() || ::fstat(root.descriptor, &root.metadata) != 0) return failed(Status::unreadable, errno);
  root.path = "/";
  return walk(std::move(root), false, path.native(), target);
}

SecureFile openSecurelyBeneath(const SecureFile& folder, const fs::path& folderPath, const fs::path& path,
                               SecureTarget target) {
  if (!folder.ok() || !folder.descriptor.valid() || !S_ISDIR(folder.metadata.st_mode)) {
    return failed(Status::refused, ENOTDIR);
  }
  if (path.is_absolute()) return untrusted(path.string(), "outside " + folderPath.string());
  Folder base;
  base.descriptor = folder.descriptor.get();  // borrowed for the walk
  base.metadata = folder.metadata;
  base.path = folderPath.string();
  return walk(std::move(base), true, path.native(), target);
}

}  // namespace platform
