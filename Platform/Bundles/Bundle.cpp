/*
 * Builds Bundle objects from folders and caches them by path string in a process-wide map under a
 * mutex. atPath looks in the cache first. Otherwise it classifies the path: for a .app name it
 * reads Contents/Info.plist through the size-capped untrusted-file reader, and any result but
 * missing marks an application bundle. Failing that, it stats the folder. Disk work runs outside
 * the lock, and insertion keeps whichever object reached the map first. main() resolves the
 * running executable once. The accessors derive everything from path_ and info_, and only
 * pathForResource touches the disk again.
 */
#include "Bundles/Bundle.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "Core/UntrustedFile.hpp"
#include "Locks/ThreadSafety.hpp"
#include "PropertyList/Codec.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

bool hasApplicationExtension(const fs::path& path) { return path.extension() == ".app"; }

std::optional<std::string> bundleIdentifierOf(const plist::Dictionary& info) {
  const auto found = info.find("CFBundleIdentifier");
  if (found == info.end()) return std::nullopt;
  // get<std::string>() yields a pointer that is null for any other value type. An integer
  // identifier, such as 7 in the tests, therefore gives none.
  if (const auto* text = found->second.get<std::string>()) return *text;
  return std::nullopt;
}

std::optional<plist::Dictionary> decodeInfo(const UntrustedFileContents& file) {
  // A refused, oversized or missing file is never handed to the decoder.
  if (!file.ok()) return std::nullopt;
  auto value = plist::decode(file.bytes);
  if (!value) return std::nullopt;
  // A well-formed plist whose top value is no dictionary also gives none. A dictionary is moved
  // out of the decoded value.
  if (auto* dictionary = value->get<plist::Dictionary>()) return std::move(*dictionary);
  return std::nullopt;
}

UntrustedFileContents readInfoFile(const fs::path& bundlePath) {
  return readUntrustedFile(bundlePath / "Contents" / "Info.plist", kBundleFileCap);
}

// The bundle objects made so far, by path as given.
Mutex bundlesMutex;
std::unordered_map<std::string, std::shared_ptr<Bundle>>& bundlesByPath() TARVO_REQUIRES(bundlesMutex) {
  // Allocated once and never freed, so the map stays valid even for calls made while other statics
  // are being destroyed at exit.
  static auto* bundles = new std::unordered_map<std::string, std::shared_ptr<Bundle>>();
  return *bundles;
}

}  // namespace

Bundle::Bundle(fs::path path, bool applicationBundle, plist::Dictionary info)
    : path_(std::move(path)), applicationBundle_(applicationBundle), info_(std::move(info)) {}

std::optional<plist::Dictionary> Bundle::readInfoDictionary(const fs::path& bundlePath) {
  return decodeInfo(readInfoFile(bundlePath));
}

std::shared_ptr<Bundle> Bundle::atPath(const fs::path& path) {
  {
    MutexLock lock(bundlesMutex);
    // Keyed by the native string as given, so "X.app" and "X.app/", or a relative and an absolute
    // spelling, are separate entries and separate objects.
    if (const auto found = bundlesByPath().find(path.native()); found != bundlesByPath().end()) return found->second;
  }
  std::optional<bool> applicationBundle;
  plist::Dictionary info;
  if (hasApplicationExtension(path)) {
    const auto file = readInfoFile(path);
    // Anything but absence shows a Contents folder: no need to look at the folders themselves.
    if (file.status != UntrustedFileContents::Status::missing) {
      applicationBundle = true;
      // An undecodable file still marks an application bundle, just with an empty info dictionary.
      info = decodeInfo(file).value_or(plist::Dictionary{});
    }
  }
  if (!applicationBundle) {
    std::error_code error;
    // The error_code overload does not throw. An error or a non-folder gives nullptr, and nothing
    // is cached, so a later call checks again.
    if (!fs::is_directory(path, error)) return nullptr;
    // A .app with no Info.plist still counts as an application bundle when it has a Contents
    // folder.
    applicationBundle = hasApplicationExtension(path) && fs::is_directory(path / "Contents", error);
  }
  auto bundle = std::shared_ptr<Bundle>(new Bundle(path, *applicationBundle, std::move(info)));
  // A thread that made the same bundle meanwhile wins, so every caller gets one object.
  MutexLock lock(bundlesMutex);
  // emplace never overwrites: if another thread inserted first, its object is returned and the one
  // built here is dropped.
  return bundlesByPath().emplace(path.native(), std::move(bundle)).first->second;
}

std::optional<fs::path> Bundle::bundlePathContainingExecutable(const fs::path& file) {
  // <bundle>.app/Contents/MacOS/<file>
  const fs::path macos = file.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  // Example: /a/X.app/Contents/MacOS/x gives /a/X.app. /a/X.app/Contents/x fails because its
  // parent is Contents, not MacOS.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || !hasApplicationExtension(bundle)) {
    return std::nullopt;
  }
  return bundle;
}

std::shared_ptr<Bundle> Bundle::main() {
  static const std::shared_ptr<Bundle> mainBundle = [] {
    std::error_code error;
    // On Linux this link names the running executable.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    std::shared_ptr<Bundle> bundle;
    if (!error) {
      if (auto path = bundlePathContainingExecutable(executable)) bundle = atPath(*path);
      // Outside any .app, or when that .app is unusable, the executable's own folder serves as a
      // flat bundle.
      if (!bundle) bundle = atPath(executable.parent_path());
    }
    // This last resort is built directly and never enters the cache. current_path(error) gives an
    // empty path on failure.
    if (!bundle) bundle = std::shared_ptr<Bundle>(new Bundle(fs::current_path(error), false, {}));
    return bundle;
  }();
  return mainBundle;
}

std::optional<plist::Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  const auto found = info_.find(key);
  if (found == info_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const { return bundleIdentifierOf(info_); }

std::optional<fs::path> Bundle::executablePath() const {
  const auto found = info_.find("CFBundleExecutable");
  // A flat bundle never has an executable path, whatever its dictionary holds.
  if (!applicationBundle_ || found == info_.end()) return std::nullopt;
  const auto* name = found->second.get<std::string>();
  // A name that walks out of MacOS/ is no executable of this bundle.
  if (name == nullptr || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") {
    return std::nullopt;
  }
  return path_ / "Contents" / "MacOS" / *name;
}

fs::path Bundle::resourcePath() const { return applicationBundle_ ? path_ / "Contents" / "Resources" : path_; }

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view extension) const {
  std::string fileName(name);
  if (!extension.empty()) fileName += "." + std::string(extension);
  // A '/' in the name or extension would reach outside the resource folder, so such names are
  // refused before any file check.
  if (fileName.find('/') != std::string::npos) return std::nullopt;
  fs::path candidate = resourcePath() / fileName;
  std::error_code error;
  // Only an existing regular file counts. A folder or a missing entry gives none.
  if (!fs::is_regular_file(candidate, error)) return std::nullopt;
  return candidate;
}

}  // namespace platform
