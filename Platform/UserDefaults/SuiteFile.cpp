/*
 * Locates, reads and rewrites the property-list file of one settings suite. read opens the file
 * only along a path that openSecurely accepts, reads at most a capped amount and decodes a
 * dictionary. It reports each untrusted file to the system log once, until that file is next seen
 * trusted or missing. update makes and checks the folder, takes an exclusive flock on a sibling
 * lock file, clears leftover temporaries, rereads the file, applies the caller's change, then
 * writes a temporary, fsyncs it and renames it over the file. Holding the lock from the reread to
 * the rename lets concurrent updaters merge their keys instead of losing each other's.
 */
#include "UserDefaults/SuiteFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "Core/RenameWithoutReplacing.hpp"
#include "Core/SecurePath.hpp"
#include "Core/UntrustedFile.hpp"
#include "PropertyList/Codec.hpp"
#include "SystemLog/SystemLog.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor = -1) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // Only an opened descriptor is closed; -1, the default and what a failed open or inotify_init1
  // gives, is left alone.
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] bool valid() const { return descriptor_ >= 0; }

 private:
  int descriptor_;
};

// Each candidate counts only when absolute: with XDG_CONFIG_HOME unset and HOME=relative, the
// passwd entry's home decides; with none absolute, there is no path.
std::optional<fs::path> configurationHome() {
  // A relative XDG path is to be ignored, as the base-directory rules say.
  if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured != nullptr && configured[0] == '/') {
    return fs::path(configured);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home) / ".config";
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return fs::path(entry->pw_dir) / ".config";
  }
  return std::nullopt;
}

// Seconds are scaled in 64 bits before adding: {1, 500000000} gives 1500000000.
std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

// The initialiser order follows FileIdentity's fields: exists, device, inode, size, modified,
// changed.
FileIdentity identityOf(const struct stat& status) {
  return {true, status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

bool isFolder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Loops over short writes and retries EINTR; a zero result or any other error fails. An empty
// vector writes nothing and succeeds.
bool writeAll(int descriptor, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    written += static_cast<std::size_t>(result);
  }
  return true;
}

enum class Locked { held, busy, failed };

// Non-blocking, so a lock held elsewhere shows as EWOULDBLOCK (busy) at once; other errors are
// failed.
Locked tryLock(int descriptor) {
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Locked::busy : Locked::failed;
  }
  return Locked::held;
}

Locked lock(int descriptor, const fs::path& lockPath, SuiteFile::LockWait wait) {
  Locked result = tryLock(descriptor);
  if (result != Locked::busy || wait == SuiteFile::LockWait::none) return result;
  // A holder releases the lock by closing the file, which wakes us; we look again at least
  // every 100 ms for a holder that unlocks without closing.
  const FileDescriptor closes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  // If inotify cannot be set up, poll gets no descriptors and serves as a plain sleep of up to 100
  // ms.
  if (closes.valid()) ::inotify_add_watch(closes.get(), lockPath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  const auto deadline = std::chrono::steady_clock::now() + SuiteFile::kLockWaitBound;
  for (;;) {
    result = tryLock(descriptor);
    if (result != Locked::busy) return result;
    // Rounded up, so 0.3 ms left still waits 1 ms instead of giving up early; with 250 ms left,
    // the poll waits 100.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return Locked::busy;
    pollfd events{closes.get(), POLLIN, 0};
    ::poll(&events, closes.valid() ? 1 : 0, static_cast<int>(std::min<std::int64_t>(remaining.count(), 100)));
    alignas(inotify_event) char buffer[1024];
    // Drains the queued events so the next poll sleeps again instead of returning at once; their
    // content is not needed.
    while (closes.valid() && ::read(closes.get(), buffer, sizeof buffer) > 0) {
    }
  }
}

// Temporaries are named .<suite>.plist.XXXXXX (six letters or digits); the lock file is not.
void removeStaleTemporaries(const fs::path& folder, const std::string& prefix) {
  DIR* const directory = ::opendir(folder.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    // With prefix ".a.plist." (9 characters) only 15-character names qualify; ".a.plist.lock" has
    // 13 and is skipped.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const auto suffix = name.substr(prefix.size());
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      continue;
    }
    ::unlinkat(::dirfd(directory), entry->d_name, 0);
  }
  ::closedir(directory);
}

// Renames a corrupt suite file aside without replacing anything there; none when it could
// not be moved.
std::optional<fs::path> moveAside(const fs::path& file) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Attempt 0 uses ".corrupt-<seconds>", later ones add "-1" to "-99". EEXIST means that name is
  // taken, so the next is tried; any other error gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path aside = file;
    aside += ".corrupt-" + std::to_string(seconds) + (attempt == 0 ? "" : "-" + std::to_string(attempt));
    const int error = renameWithoutReplacing(file, aside);
    if (error == 0) return aside;
    if (error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The suite files found not to be trusted, which the system log has heard of: each once, until
// it is trusted again.
std::mutex reportedMutex;
std::set<std::string>& reportedUntrusted() {  // guarded by reportedMutex
  // Allocated once and never destroyed, so logging late during exit still finds it.
  static auto* reported = new std::set<std::string>();
  return *reported;
}

void reportUntrusted(const std::string& suiteName, const fs::path& file, const std::string& offending) {
  {
    std::lock_guard lock(reportedMutex);
    // insert yields false for a path already reported, so a repeat stays silent.
    if (!reportedUntrusted().insert(file.native()).second) return;
  }
  systemLog("Settings suite " + suiteName + " at " + file.string() + " is not used: " + offending +
            ", so another user could have written it. Its defaults apply, and changes are not saved until it is "
            "owned by this user (or root) in folders no one else can write.");
}

void trustedAgain(const fs::path& file) {
  std::lock_guard lock(reportedMutex);
  // Once erased, the next untrusted read of this file is logged again.
  if (!reportedUntrusted().empty()) reportedUntrusted().erase(file.native());
}

}  // namespace

std::optional<fs::path> SuiteFile::path(std::string_view suiteName) {
  // Rejects names that would leave the folder or cut a C path short: "a/b" and ".." give none,
  // "mail" gives <home>/preferences/mail.plist.
  if (suiteName.empty() || suiteName == "." || suiteName == ".." ||
      suiteName.find('/') != std::string_view::npos || suiteName.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto home = configurationHome();
  if (!home) return std::nullopt;
  return *home / "preferences" / (std::string(suiteName) + ".plist");
}

bool SuiteFile::createFolder(const fs::path& folder) {
  const auto make = [](const fs::path& path) {
    // EEXIST is accepted only for a folder, so a regular file in the way fails.
    return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isFolder(path));
  };
  if (make(folder)) return true;
  // Only a missing parent (ENOENT) is worth making the parent for; any other error stands.
  if (errno != ENOENT) return false;
  const fs::path parent = folder.parent_path();  // the configuration home; nothing above it
  // A path that is its own parent (the root) stops here instead of looping.
  return parent != folder && make(parent) && make(folder);
}

FileIdentity SuiteFile::identity() const {
  struct stat status {};
  // A failed stat, such as for a missing file, gives the default identity with exists false.
  if (::stat(file_.c_str(), &status) != 0) return {};
  return identityOf(status);
}

SuiteFile::Contents SuiteFile::read() const {
  // Only along a path no other user can change: the file (a link too), its folder and every
  // folder above, checked before anything is read.
  const SecureFile opened = openSecurely(file_, SecureTarget::contents);
  switch (opened.status) {
    case SecureFile::Status::ok:
      break;
    case SecureFile::Status::missing:
      // A missing file clears any earlier report, so it is logged again if it later turns
      // untrusted.
      trustedAgain(file_);
      return {};
    case SecureFile::Status::untrusted:
      reportUntrusted(suiteName_, file_, opened.offending);
      return {{}, Status::refused};
    case SecureFile::Status::refused:
      return {{}, Status::refused};
    case SecureFile::Status::unreadable:
      return {{}, Status::unreadable};
  }
  trustedAgain(file_);
  auto file = readUntrustedFile(opened.descriptor.get(), kSettingsFileCap);
  switch (file.status) {
    case UntrustedFileContents::Status::missing:
      return {};
    case UntrustedFileContents::Status::refused:
      return {{}, Status::refused};
    case UntrustedFileContents::Status::unreadable:
      return {{}, Status::unreadable};
    case UntrustedFileContents::Status::ok:
      break;
  }
  // A valid property list whose root is not a dictionary (an array, say) is corrupt too.
  auto value = plist::decode(std::string_view(file.bytes));
  if (auto* dictionary = value ? value->get<plist::Dictionary>() : nullptr) return {std::move(*dictionary), Status::ok};
  return {{}, Status::corrupt};
}

SuiteFile::UpdateResult SuiteFile::update(const std::function<void(plist::Dictionary&)>& change, LockWait wait) const {
  const fs::path folder = this->folder();
  // The default UpdateResult means nothing was written, with failure failed.
  if (!createFolder(folder)) return {};
  // Nothing is made or removed in a folder another user could change (the file itself is
  // checked when it is read below).
  if (const SecureFile checked = openSecurely(folder, SecureTarget::folder); !checked.ok()) {
    if (checked.status == SecureFile::Status::untrusted) reportUntrusted(suiteName_, file_, checked.offending);
    return {};
  }
  const fs::path lockPath = folder / lockName();
  // O_NOFOLLOW makes a symbolic link at the lock name fail the open instead of being followed.
  const FileDescriptor lockFile(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lockFile.valid()) return {};
  switch (lock(lockFile.get(), lockPath, wait)) {
    case Locked::held:
      // The flock belongs to this open descriptor, so it covers the reread, the change and the
      // rename until lockFile closes on return.
      break;  // released when lockFile closes
    case Locked::busy:
      return {std::nullopt, Failure::busy};
    case Locked::failed:
      return {};
  }
  // For file "mail.plist" this is ".mail.plist.", matching both the mkostemp pattern below and the
  // stale-temporary scan.
  const std::string temporaryPrefix = "." + file_.filename().string() + ".";
  removeStaleTemporaries(folder, temporaryPrefix);

  // Reread under the lock, so another process's writes since our last read are kept and only the
  // keys `change` touches differ.
  Contents contents = read();
  switch (contents.status) {
    case Status::ok:
      break;
    case Status::corrupt: {
      const auto aside = moveAside(file_);
      // A corrupt file that cannot be moved aside is never overwritten: nothing is written.
      if (!aside) return {};
      systemLog("Settings suite " + suiteName_ + " held no readable property list and starts anew; the original file is now " +
                aside->string());
      // values is empty after corrupt, so `change` starts from an empty dictionary.
      break;
    }
    case Status::refused:
    case Status::unreadable:
      return {};
  }
  plist::Dictionary values = std::move(contents.values);
  change(values);

  const auto bytes = plist::encodeBinary(plist::Value(values));
  // mkostemp replaces XXXXXX in this buffer, so temporaryName then holds the real name used by
  // rename and unlink.
  std::string temporaryName = (folder / (temporaryPrefix + "XXXXXX")).string();
  const FileDescriptor temporary(::mkostemp(temporaryName.data(), O_CLOEXEC));
  if (!temporary.valid()) return {};
  struct stat status {};
  // The temporary shares the target's folder, so rename replaces the file in one step. On any
  // failure the temporary is removed and the file is left as it was.
  if (!writeAll(temporary.get(), bytes) || ::fsync(temporary.get()) != 0 ||
      ::rename(temporaryName.c_str(), file_.c_str()) != 0) {
    ::unlink(temporaryName.c_str());
    return {};
  }
  // After the rename, which changes the file's change time too. One flush per change: the
  // folder is not flushed, so a power cut right after it may give back the old file, whole.
  const FileIdentity written = ::fstat(temporary.get(), &status) == 0 ? identityOf(status) : FileIdentity{};
  // A value in written marks success; the failure field keeps its default.
  return {Written{std::move(values), written}, Failure::failed};
}

}  // namespace platform
