/*
 * Implements file-system operations over POSIX calls and std::filesystem. The free functions read
 * and write resource values, guess type identifiers from extensions, and read or write whole
 * files. FileManager's members are built on those functions and on the helpers here. Errors become
 * SystemError in the POSIX domain, with errno when there is one and EIO or ENOENT otherwise;
 * createFile and contents catch that exception and report failure through their result. Folder
 * creation walks the path one open folder descriptor at a time. Atomic writes go through an
 * exclusively created sibling file that is fsynced and then renamed onto the target.
 */
#include "FileSystem/FileManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "Core/Error.hpp"
#include "Core/RenameWithoutReplacing.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The freedesktop.org attribute that asks backup tools to skip an item.
constexpr const char* backupAttribute = "user.xdg.robots.backup";
// The value written under backupAttribute to mark an item as excluded. Reading only counts an
// exact match of these bytes as excluded.
constexpr const char* backupExcludedValue = "false";

// Every failure funnels through here, so the thrown error always names the path involved.
[[noreturn]] void throwPosix(int errorNumber, const fs::path& path) {
  throw SystemError::posix(errorNumber, path.string());
}

// Falls back to EIO when std::filesystem reports an error whose code value is 0, so a SystemError
// never carries errno 0.
[[noreturn]] void throwFilesystem(const std::error_code& error, const fs::path& path) {
  throwPosix(error.value() != 0 ? error.value() : EIO, path);
}

// HOME counts only when it is absolute; when it is unset or relative, "/" is used, so ~/Documents
// would become /Documents.
fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] == '/' ? fs::path(home) : fs::path("/");
}

// An XDG variable counts only when it holds an absolute path, as the XDG rules say.
fs::path environmentFolder(const char* variable, const fs::path& fallbackBelowHome) {
  // For example, XDG_CACHE_HOME="cache" is relative and ignored, which gives $HOME/.cache.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallbackBelowHome;
}

std::string lowercase(std::string text) {
  // The character goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Only the permissions key is looked at; any other attribute is ignored, and an absent map or key
// changes nothing.
void applyAttributes(const fs::path& path, const std::optional<FileAttributes>& attributes) {
  if (!attributes) return;
  const auto permissions = attributes->find(posixPermissionsAttribute);
  if (permissions == attributes->end()) return;
  // The stored 64-bit value is cast straight to mode_t, for example 0644 or 0700.
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions->second)) != 0) throwPosix(errno, path);
}

// Folders made for the user hold what is theirs alone (settings, caches, the bundles the
// launcher starts): no one else may write to them or plant anything in them, whatever the umask.
constexpr mode_t privateFolderMode = 0700;

// An open descriptor of a folder (O_PATH: nothing to flush, so closing it cannot lose data).
class FolderDescriptor {
 public:
  // Takes ownership of the descriptor; -1 means it holds nothing.
  explicit FolderDescriptor(int descriptor) : descriptor_(descriptor) {}
  // The moved-from object keeps -1, so its destructor closes nothing.
  FolderDescriptor(FolderDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  FolderDescriptor& operator=(FolderDescriptor&& other) noexcept {
    // The previously held descriptor moves into other and is closed when other is destroyed.
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  ~FolderDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// The folder `name` inside `parent`, made private when missing; existing folders (or links to
// them) are taken as they are, their modes untouched. Each step holds the folder above it open,
// so a component swapped for a link meanwhile cannot move the rest elsewhere.
int openOrMakeFolder(int parent, const std::string& name) {
  constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  // O_PATH opens the folder for use as a base for openat without read access, so folders the
  // caller may not list can still be stepped through.
  const int folder = ::openat(parent, name.c_str(), flags);
  // Returns the descriptor, or -1 with errno set for any error other than ENOENT, such as ENOTDIR
  // when the name is a file.
  if (folder >= 0 || errno != ENOENT) return folder;
  // EEXIST: made by someone else since; it is theirs to have made.
  if (::mkdirat(parent, name.c_str(), privateFolderMode) != 0 && errno != EEXIST) return -1;
  // Opens the folder again after making it, whether this call made it or another process did.
  return ::openat(parent, name.c_str(), flags);
}

// Makes each missing folder of `path` (private), leaving those that exist as they are. Throws a
// SystemError with errno's code; EEXIST when the path itself is something other than a folder.
void createFolders(const fs::path& path) {
  // Starts from the root for an absolute path, or from the working directory for a relative one.
  FolderDescriptor folder(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throwPosix(errno, path);
  // For "/home/u/.cache/", the components are "home", "u", ".cache" and an empty one for the
  // trailing separator, which the loop skips.
  const fs::path components = path.relative_path();
  for (auto component = components.begin(); component != components.end(); ++component) {
    const std::string name = component->string();
    if (name.empty() || name == ".") continue;  // a trailing separator, or no step at all
    FolderDescriptor next(openOrMakeFolder(folder.get(), name));
    if (next.get() < 0) {
      // A non-folder as the last component gives EEXIST, as documented. A non-folder earlier in
      // the path keeps ENOTDIR.
      const bool last = std::next(component) == components.end();
      throwPosix(errno == ENOTDIR && last ? EEXIST : errno, path);
    }
    // The move assignment hands the previous folder's descriptor to next, which closes it at the
    // end of this iteration.
    folder = std::move(next);
  }
}

// Compares the paths component by component, for example /a/b against /a/b/c gives true, against
// /a/bc gives false because "b" differs from "bc", and against /a gives false. Equal paths also
// give true, so getRelationship tests equality first.
bool isBelow(const fs::path& directory, const fs::path& item) {
  auto directoryPart = directory.begin();
  auto itemPart = item.begin();
  for (; directoryPart != directory.end(); ++directoryPart, ++itemPart) {
    if (directoryPart->empty()) continue;  // a trailing separator
    if (itemPart == item.end() || *directoryPart != *itemPart) return false;
  }
  return true;
}

}  // namespace

std::string typeIdentifierForFileName(const fs::path& name) {
  static const std::map<std::string, std::string, std::less<>> byExtension{
      {".csv", "public.comma-separated-values-text"},
      {".docx", "org.openxmlformats.wordprocessingml.document"},
      {".gif", "com.compuserve.gif"},
      {".htm", "public.html"},
      {".html", "public.html"},
      {".jpeg", "public.jpeg"},
      {".jpg", "public.jpeg"},
      {".json", "public.json"},
      {".md", "net.daringfireball.markdown"},
      {".pdf", "com.adobe.pdf"},
      {".plist", "com.apple.property-list"},
      {".png", "public.png"},
      {".pptx", "org.openxmlformats.presentationml.presentation"},
      {".rtf", "public.rtf"},
      {".text", "public.plain-text"},
      {".txt", "public.plain-text"},
      {".xml", "public.xml"},
  };
  // The extension is lowercased before lookup: "Photo.JPG" becomes ".jpg", which maps to
  // "public.jpeg", and a name without an extension looks up "" and gets "public.data".
  const auto found = byExtension.find(lowercase(name.extension().string()));
  return found == byExtension.end() ? "public.data" : found->second;
}

URLResourceValues resourceValues(const fs::path& url, const std::set<URLResourceKey>& keys) {
  struct stat status {};
  // stat follows links, so a link reports on its target, and a missing item or dangling link
  // throws.
  if (::stat(url.c_str(), &status) != 0) throwPosix(errno, url);
  const bool directory = S_ISDIR(status.st_mode);
  URLResourceValues values;
  if (keys.contains(isDirectoryKey)) values.isDirectory = directory;
  if (keys.contains(typeIdentifierKey)) {
    values.typeIdentifier = directory ? std::string("public.folder") : typeIdentifierForFileName(url.filename());
  }
  if (keys.contains(isExcludedFromBackupKey)) {
    // Reads at most 15 bytes into a zeroed buffer. A stored value that is longer makes getxattr
    // fail with ERANGE, which is thrown.
    char value[16] = {};
    const ssize_t length = ::getxattr(url.c_str(), backupAttribute, value, sizeof value - 1);
    // A missing attribute (ENODATA), or a file system without extended attributes (ENOTSUP), means
    // the item is not excluded.
    if (length < 0 && errno != ENODATA && errno != ENOTSUP) throwPosix(errno, url);
    values.isExcludedFromBackup = length >= 0 && std::string_view(value, static_cast<std::size_t>(length)) == backupExcludedValue;
  }
  return values;
}

void setResourceValues(const fs::path& url, const URLResourceValues& values) {
  // An absent isExcludedFromBackup means nothing is set at all.
  if (!values.isExcludedFromBackup) return;
  if (*values.isExcludedFromBackup) {
    if (::setxattr(url.c_str(), backupAttribute, backupExcludedValue, std::char_traits<char>::length(backupExcludedValue), 0) != 0) {
      throwPosix(errno, url);
    }
  } else if (::removexattr(url.c_str(), backupAttribute) != 0 && errno != ENODATA) {
    throwPosix(errno, url);
  }
}

// The reading options are ignored; the whole file is always read into memory.
FileData readData(const fs::path& url, DataReadingOptions) {
  std::ifstream file(url, std::ios::binary);
  // errno may be 0 when the stream failed without setting it, so ENOENT is reported then.
  if (!file) throwPosix(errno != 0 ? errno : ENOENT, url);
  FileData data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // bad() marks a failed read; end of file alone does not set it.
  if (file.bad()) throwPosix(EIO, url);
  return data;
}

namespace {

// Creates a file of a name no other process can predict, next to `target`, refusing to follow a
// link planted under that name: in a shared folder a guessable name lets another user redirect
// the write into a file of ours.
int createUniqueSibling(const fs::path& target, fs::path& created) {
  // 62 characters; each of the 8 random bytes picks one through modulo 62, giving names such as
  // ".notes.txt.k3Xa9QzB" beside notes.txt. Being in the same folder keeps the later rename within
  // one file system.
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (::getentropy(random, sizeof random) != 0) return -1;
    std::string suffix;
    for (const unsigned char byte : random) suffix += alphabet[byte % (sizeof alphabet - 1)];
    created = target.parent_path() / ("." + target.filename().string() + "." + suffix);
    // O_EXCL fails on any existing name, and O_NOFOLLOW fails on a link placed at the final
    // component.
    const int descriptor = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name collision is retried, up to 100 times; any other error, including a link placed
    // under the name, returns at once with errno set.
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
}

// 0, or the errno of the write that failed.
int writeAll(int descriptor, const FileData& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    // write may accept fewer bytes than asked, so the loop continues from the offset already
    // written.
    const ssize_t result = ::write(descriptor, data.data() + written, data.size() - written);
    if (result < 0) {
      // A write interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(result);
  }
  return 0;
}

}  // namespace

void writeData(const FileData& data, const fs::path& url, DataWritingOptions options) {
  const bool keepExisting = (options & withoutOverwriting) != 0;
  if ((options & atomicWrite) == 0) {
    // Without atomicWrite, withoutOverwriting uses O_EXCL so an existing file fails with EEXIST;
    // otherwise O_TRUNC empties any existing file. An interrupted write can leave the target
    // partly written.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keepExisting ? O_EXCL : O_TRUNC);
    const int descriptor = ::open(url.c_str(), flags, 0644);
    if (descriptor < 0) throwPosix(errno, url);
    if (const int error = writeAll(descriptor, data)) {
      ::close(descriptor);
      throwPosix(error, url);
    }
    // close can report a deferred write error, so its result is checked too.
    if (::close(descriptor) != 0) throwPosix(errno, url);
    return;
  }

  // Answers early, before any temporary file is created.
  if (keepExisting && fs::exists(url)) throwPosix(EEXIST, url);
  fs::path temporary;
  const int descriptor = createUniqueSibling(url, temporary);
  if (descriptor < 0) throwPosix(errno, url);
  // Used for errors while the temporary file is open: closes it, deletes it and throws, so no
  // stray sibling file is left behind.
  auto abandon = [&](int error) {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    throwPosix(error, url);
  };
  if (const int error = writeAll(descriptor, data)) abandon(error);
  // The data reaches the disk before the rename makes it visible under the target's name, so the
  // target holds either the old contents or the complete new ones.
  if (::fsync(descriptor) != 0) abandon(errno);
  // The descriptor is released even when close fails, so only the temporary file is removed here.
  if (::close(descriptor) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throwPosix(error, url);
  }
  // Without overwriting, the check above is only the early answer: a file made since then is
  // kept too.
  const int error = keepExisting ? renameWithoutReplacing(temporary, url)
                                 : (::rename(temporary.c_str(), url.c_str()) == 0 ? 0 : errno);
  // On failure the temporary file is removed and the target is left as it was.
  if (error != 0) {
    ::unlink(temporary.c_str());
    throwPosix(error, url);
  }
}

FileManager& FileManager::defaultManager() {
  // Function-local static: built once on first use, and initialised in a thread-safe way by the
  // language.
  static FileManager manager;
  return manager;
}

fs::path FileManager::temporaryDirectory() const {
  // A relative TMPDIR is ignored, just as relative XDG variables are.
  if (const char* value = std::getenv("TMPDIR"); value != nullptr && value[0] == '/') return value;
  return "/tmp";
}

std::vector<fs::path> FileManager::urls(SearchPathDirectory directory, unsigned domainMask) const {
  // Only the user domain has these folders: allDomainsMask includes bit 1 and yields a path, while
  // localDomainMask alone yields an empty vector.
  if ((domainMask & userDomainMask) == 0) return {};
  switch (directory) {
    case SearchPathDirectory::cachesDirectory: return {environmentFolder("XDG_CACHE_HOME", ".cache")};
    case SearchPathDirectory::applicationSupportDirectory:
      return {environmentFolder("XDG_DATA_HOME", fs::path(".local") / "share")};
    case SearchPathDirectory::documentDirectory: return {homeFolder() / "Documents"};
    case SearchPathDirectory::downloadsDirectory: return {homeFolder() / "Downloads"};
    case SearchPathDirectory::desktopDirectory: return {homeFolder() / "Desktop"};
  }
  // Reached only for a value outside the enumerators.
  return {};
}

bool FileManager::fileExists(const fs::path& path) const { return fileExists(path, nullptr); }

bool FileManager::fileExists(const fs::path& path, bool* isDirectory) const {
  struct stat status {};
  // stat follows links, so a dangling link counts as missing; any stat failure, permission errors
  // included, answers false.
  if (::stat(path.c_str(), &status) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(status.st_mode);
  return true;
}

void FileManager::removeItem(const fs::path& url) const {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing and is removed
  // itself. remove_all removes a link rather than its target.
  if (!fs::exists(fs::symlink_status(url, error))) throwPosix(ENOENT, url);
  fs::remove_all(url, error);
  if (error) throwFilesystem(error, url);
}

bool FileManager::createFile(const fs::path& path, const std::optional<FileData>& contents,
                             const std::optional<FileAttributes>& attributes) const {
  try {
    // atomicWrite makes createFile replace an existing file, with no partial contents visible
    // along the way.
    writeData(contents.value_or(FileData{}), path, atomicWrite);
    // Attributes are applied only after the write succeeds. If chmod fails, the written file stays
    // in place and the result is false.
    applyAttributes(path, attributes);
    return true;
  } catch (const SystemError&) {
    // Only SystemError is turned into false; other exceptions, such as bad_alloc, propagate to the
    // caller.
    return false;
  }
}

fs::path FileManager::url(SearchPathDirectory directory, unsigned domainMask, const std::optional<fs::path>&,
                          bool create) const {
  // The appropriateFor argument is not used; only the first candidate path is returned.
  const auto candidates = urls(directory, domainMask);
  // The error names a placeholder, because there is no real path to report.
  if (candidates.empty()) throwPosix(ENOENT, "search path directory");
  // Creating with intermediates makes any missing folders 0700 and leaves existing ones untouched,
  // so a folder that already exists is not an error.
  if (create) createDirectory(candidates.front(), true, std::nullopt);
  return candidates.front();
}

void FileManager::createDirectory(const fs::path& url, bool withIntermediateDirectories,
                                  const std::optional<FileAttributes>& attributes) const {
  if (withIntermediateDirectories) {
    createFolders(url);
  } else if (::mkdir(url.c_str(), privateFolderMode) != 0) {
    throwPosix(errno, url);
  }
  // Permissions are applied to the requested folder only, after it exists, so any mode given here
  // replaces 0700.
  applyAttributes(url, attributes);
}

std::optional<FileData> FileManager::contents(const fs::path& path) const {
  try {
    // Any read failure, including a missing file, becomes nullopt.
    return readData(path);
  } catch (const SystemError&) {
    return std::nullopt;
  }
}

void FileManager::moveItem(const fs::path& source, const fs::path& destination) const {
  std::error_code error;
  // Refuses any existing destination, including a dangling link. The check and the rename are
  // separate steps, so an item created in between is replaced.
  if (fs::exists(fs::symlink_status(destination, error))) throwPosix(EEXIST, destination);
  fs::rename(source, destination, error);
  // Errors from the rename are reported against the source path.
  if (error) throwFilesystem(error, source);
}

std::vector<fs::path> FileManager::contentsOfDirectory(const fs::path& url, const std::optional<std::vector<URLResourceKey>>&,
                                                       unsigned options) const {
  std::error_code error;
  std::vector<fs::path> result;
  // The error-code overloads keep iteration from throwing. The loop stops at the first error,
  // which is then thrown below.
  for (fs::directory_iterator entry(url, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // A leading dot marks a hidden item. Options other than skipsHiddenFiles are ignored, and the
    // listing is never recursive.
    if ((options & skipsHiddenFiles) != 0 && !name.empty() && name.front() == '.') continue;
    result.push_back(entry->path());
  }
  if (error) throwFilesystem(error, url);
  return result;
}

std::vector<std::string> FileManager::contentsOfDirectoryAtPath(const fs::path& path) const {
  std::vector<std::string> names;
  // The order is whatever the directory iterator yields; no sorting is done.
  for (const auto& entry : contentsOfDirectory(path, std::nullopt, noEnumerationOptions)) {
    names.push_back(entry.filename().string());
  }
  return names;
}

void FileManager::getRelationship(URLRelationship& relationship, const fs::path& directory, const fs::path& item) const {
  std::error_code error;
  // weakly_canonical resolves links and "." or ".." components for the part that exists, so a link
  // to the directory compares as the directory itself.
  const fs::path canonicalDirectory = fs::weakly_canonical(directory, error);
  if (error) throwFilesystem(error, directory);
  const fs::path canonicalItem = fs::weakly_canonical(item, error);
  if (error) throwFilesystem(error, item);
  // Equality is checked first because isBelow also answers true for equal paths.
  if (canonicalDirectory == canonicalItem) {
    relationship = URLRelationship::same;
  } else if (isBelow(canonicalDirectory, canonicalItem)) {
    relationship = URLRelationship::contains;
  } else {
    relationship = URLRelationship::other;
  }
}

// access() checks against the process's real user and group ids, and a missing file answers false.
bool FileManager::isWritableFile(const fs::path& path) const { return ::access(path.c_str(), W_OK) == 0; }

bool FileManager::isDeletableFile(const fs::path& path) const {
  // Deleting needs write and search permission on the parent folder.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A bare name such as "notes.txt" has no parent path, so the working directory is checked. The
  // item itself must also exist.
  return ::access(path.c_str(), F_OK) == 0 && ::access(parent.c_str(), W_OK | X_OK) == 0;
}

}  // namespace platform
