/*
 * Reads a bundle's Info.plist only along checked paths and keeps its summary process-wide, keyed
 * by bundle path together with the file's stat identity. summary() copies any kept entry out under
 * knownMutex, then stats Info.plist without opening it, and re-reads and decodes the file only
 * when that identity differs. reach() is the one way to anything below the bundle, walking either
 * from the opened applications folder or from "/". openProgram opens the bundle folder first and
 * then Contents/MacOS/<executable> beneath it.
 */
#include "Workspace/ApplicationBundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <unordered_map>

#include "Core/UntrustedFile.hpp"
#include "PropertyList/Codec.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

using Status = SecureFile::Status;

const fs::path infoPlist = fs::path("Contents") / "Info.plist";

// What tells one version of an Info.plist from another without reading it.
struct InfoIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // nanoseconds

  friend bool operator==(const InfoIdentity&, const InfoIdentity&) = default;
};

// For tv_sec 2 and tv_nsec 5 this gives 2'000'000'005, so two versions written within the same
// second still differ.
std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

InfoIdentity identityOf(const struct stat& metadata) {
  return {metadata.st_dev, metadata.st_ino, metadata.st_size, nanoseconds(metadata.st_mtim),
          nanoseconds(metadata.st_ctim)};
}

struct KnownSummary {
  InfoIdentity identity;
  BundleSummary summary;
};

std::mutex knownMutex;
std::unordered_map<std::string, KnownSummary>& knownSummaries() {  // guarded by knownMutex
  // The map is allocated once and never destroyed, so it is not torn down at exit while another
  // thread might still use it.
  static auto* known = new std::unordered_map<std::string, KnownSummary>();
  return *known;
}

// A missing key and a value that is not a string both give nullopt, so a wrongly typed entry reads
// as absent.
std::optional<std::string> stringFor(const plist::Dictionary& info, std::string_view key) {
  const auto found = info.find(key);
  if (found == info.end()) return std::nullopt;
  if (const auto* text = found->second.get<std::string>()) return *text;
  return std::nullopt;
}

std::optional<BundleSummary> summarize(std::string_view bytes) {
  const auto value = plist::decode(bytes);
  const auto* info = value ? value->get<plist::Dictionary>() : nullptr;
  if (info == nullptr) return std::nullopt;
  BundleSummary summary{stringFor(*info, "CFBundleIdentifier"), stringFor(*info, "CFBundleExecutable")};
  // A name that walks out of MacOS/ names no executable of this bundle.
  if (const auto& name = summary.executable;
      name && (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")) {
    // Only the executable is dropped, e.g. for "../x" or "a/b". The identifier stays and the
    // summary still counts as ok.
    summary.executable.reset();
  }
  return summary;
}

// No summary is set, as Summary requires for any status other than ok.
ApplicationBundle::Summary failedSummary(const SecureFile& file) { return {file.status, file.offending, std::nullopt}; }

// Only the failure is copied; the result has no descriptor or metadata for a caller to use.
SecureFile failedLike(const SecureFile& file) {
  SecureFile copy;
  copy.status = file.status;
  copy.errorNumber = file.errorNumber;
  copy.offending = file.offending;
  return copy;
}

}  // namespace

ApplicationBundle ApplicationBundle::open(const fs::path& path) { return ApplicationBundle(path, nullptr, {}); }

ApplicationBundle ApplicationBundle::openIn(const SecureFile& folder, const fs::path& folderPath, std::string_view name) {
  return ApplicationBundle(folderPath / name, &folder, std::string(name));
}

SecureFile ApplicationBundle::reach(const fs::path& below, SecureTarget target) const {
  if (folder_ == nullptr) return openSecurely(path_ / below, target);
  SecureFile file = openSecurelyBeneath(*folder_, path_.parent_path(), fs::path(name_) / below, target);
  struct stat entry {};
  // A bundle entry that is a symlink may fail the walk beneath the folder because its target lies
  // elsewhere. Only that case is retried from "/", under the same rule.
  if (file.status == Status::untrusted &&
      ::fstatat(folder_->descriptor.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
    // A bundle linked into the folder from elsewhere: the link's target walked from "/".
    file = openSecurely(path_ / below, target);
  }
  return file;
}

ApplicationBundle::Summary ApplicationBundle::summary() const {
  std::optional<KnownSummary> known;
  {
    std::lock_guard lock(knownMutex);
    // The entry is copied out so that the stat and any read below happen without holding the lock.
    if (const auto found = knownSummaries().find(path_.native()); found != knownSummaries().end()) known = found->second;
  }
  if (known) {
    // The metadata is enough to tell whether the summary kept is still the file's.
    const SecureFile looked = reach(infoPlist, SecureTarget::metadata);
    if (!looked.ok()) return failedSummary(looked);
    // The summary is moved out of the local copy, not out of the shared map.
    if (known->identity == identityOf(looked.metadata)) return {Status::ok, {}, std::move(known->summary)};
  }
  const SecureFile opened = reach(infoPlist, SecureTarget::contents);
  if (!opened.ok()) return failedSummary(opened);
  const auto file = readUntrustedFile(opened.descriptor.get(), kBundleFileCap);
  switch (file.status) {
    case UntrustedFileContents::Status::ok:
      break;
    case UntrustedFileContents::Status::missing:
      return {Status::missing, {}, std::nullopt};
    case UntrustedFileContents::Status::refused:
      return {Status::refused, {}, std::nullopt};
    case UntrustedFileContents::Status::unreadable:
      return {Status::unreadable, {}, std::nullopt};
  }
  auto summary = summarize(file.bytes);
  // A file that does not decode to a dictionary is refused and not kept, so every later call reads
  // it again.
  if (!summary) return {Status::refused, {}, std::nullopt};
  std::lock_guard lock(knownMutex);
  // The identity is taken from the descriptor actually read, so a file replaced between the two
  // walks is never kept under another version's identity.
  knownSummaries().insert_or_assign(path_.native(), KnownSummary{identityOf(opened.metadata), *summary});
  return {Status::ok, {}, std::move(summary)};
}

SecureFile ApplicationBundle::openProgram(std::string_view executable) const {
  // The bundle folder first, so that links of the program resolve within it.
  const SecureFile bundle = reach({}, SecureTarget::folder);
  if (!bundle.ok()) return failedLike(bundle);
  // path_ is given as the path of the opened bundle folder, which the program's links must not
  // leave.
  return openSecurelyBeneath(bundle, path_, fs::path("Contents") / "MacOS" / executable, SecureTarget::program);
}

}  // namespace platform
