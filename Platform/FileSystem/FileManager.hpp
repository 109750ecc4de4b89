// The platform's file manager and URL resource values, over std::filesystem and POSIX.
//
//   FileManager       the file-system operations the platform's file manager offers, on
//                     file URLs given as absolute paths. Failing operations throw a
//                     SystemError in the POSIX domain with errno's code; the Boolean and
//                     optional ones report failure only through their result.
//   resourceValues    what a file URL's resource values answer: whether it is a directory,
//                     its type identifier (from the name extension, existing files only) and
//                     whether it is excluded from backups (a "user.com.apple.backup.exclude"
//                     style extended attribute, see below).
//   readData/writeData  whole-file reads and writes, the data type's own operations.
//
// Search-path directories map to the XDG folders of the user domain: caches to
// $XDG_CACHE_HOME (default ~/.cache), application support to $XDG_DATA_HOME (default
// ~/.local/share), documents, downloads and desktop to ~/Documents, ~/Downloads, ~/Desktop.
// Other domains have none of them.
//
// Folders the file manager makes (url with `create`, createDirectory) are the user's alone:
// each missing one is made with mode 0700 whatever the umask (only an umask that takes the
// owner's own bits still applies), and folders that exist keep their mode. A permissions
// attribute given to createDirectory then applies to the folder asked for.
//
// Thread safety: no state of its own; every call is safe from any thread (the file system's
// own races between callers remain).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

using FileData = std::vector<std::uint8_t>;

enum class SearchPathDirectory { applicationSupportDirectory, cachesDirectory, documentDirectory, downloadsDirectory, desktopDirectory };

enum SearchPathDomainMask : unsigned {
  userDomainMask = 1,
  localDomainMask = 2,
  networkDomainMask = 4,
  systemDomainMask = 8,
  allDomainsMask = 0x0ffff,
};

// File attributes by the platform's attribute key; only "NSFilePosixPermissions" is applied.
using FileAttributes = std::map<std::string, std::int64_t>;
inline constexpr const char* posixPermissionsAttribute = "NSFilePosixPermissions";

using URLResourceKey = std::string;
inline const URLResourceKey isDirectoryKey = "NSURLIsDirectoryKey";
inline const URLResourceKey typeIdentifierKey = "NSURLTypeIdentifierKey";
inline const URLResourceKey isExcludedFromBackupKey = "NSURLIsExcludedFromBackupKey";

// Only the keys asked for are filled in.
struct URLResourceValues {
  std::optional<bool> isDirectory;
  std::optional<std::string> typeIdentifier;
  std::optional<bool> isExcludedFromBackup;
};

enum DirectoryEnumerationOptions : unsigned {
  noEnumerationOptions = 0,
  skipsSubdirectoryDescendants = 1,
  skipsPackageDescendants = 2,
  skipsHiddenFiles = 4,
};

enum class URLRelationship { contains, same, other };

enum DataReadingOptions : unsigned { noReadingOptions = 0, mappedIfSafe = 1, uncached = 2, alwaysMapped = 8 };
enum DataWritingOptions : unsigned { noWritingOptions = 0, atomicWrite = 1, withoutOverwriting = 2 };

// Reads the asked-for values of the item at `url`. Throws when the item cannot be examined
// (ENOENT and the like). Directory-ness is always known for an existing item.
[[nodiscard]] URLResourceValues resourceValues(const std::filesystem::path& url, const std::set<URLResourceKey>& keys);
// Sets the present values; only isExcludedFromBackup can be set. Throws when the item is
// missing or the file system keeps no extended attributes (ENOTSUP).
void setResourceValues(const std::filesystem::path& url, const URLResourceValues& values);

// The type identifier of a file name by its extension, compared without regard to case;
// "public.data" for an unknown or missing extension, "public.folder" is not decided here.
[[nodiscard]] std::string typeIdentifierForFileName(const std::filesystem::path& name);

[[nodiscard]] FileData readData(const std::filesystem::path& url, DataReadingOptions options = noReadingOptions);
// atomicWrite writes a temporary file of an unpredictable name next to the target (created
// exclusively, never through a link) and renames it over the target; withoutOverwriting
// refuses an existing target.
void writeData(const FileData& data, const std::filesystem::path& url, DataWritingOptions options = noWritingOptions);

class FileManager {
 public:
  [[nodiscard]] static FileManager& defaultManager();

  // $TMPDIR when set and absolute, else /tmp.
  [[nodiscard]] std::filesystem::path temporaryDirectory() const;
  [[nodiscard]] std::vector<std::filesystem::path> urls(SearchPathDirectory directory, unsigned domainMask) const;
  [[nodiscard]] bool fileExists(const std::filesystem::path& path) const;
  [[nodiscard]] bool fileExists(const std::filesystem::path& path, bool* isDirectory) const;
  // Removes a file or a whole directory tree.
  void removeItem(const std::filesystem::path& url) const;
  // Writes the contents (empty when none), replacing an existing file; false on failure.
  bool createFile(const std::filesystem::path& path, const std::optional<FileData>& contents,
                  const std::optional<FileAttributes>& attributes) const;
  // The search-path directory's URL, created when `create` is set.
  [[nodiscard]] std::filesystem::path url(SearchPathDirectory directory, unsigned domainMask,
                                          const std::optional<std::filesystem::path>& appropriateFor, bool create) const;
  void createDirectory(const std::filesystem::path& url, bool withIntermediateDirectories,
                       const std::optional<FileAttributes>& attributes) const;
  [[nodiscard]] std::optional<FileData> contents(const std::filesystem::path& path) const;
  void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination) const;
  [[nodiscard]] std::vector<std::filesystem::path> contentsOfDirectory(
      const std::filesystem::path& url, const std::optional<std::vector<URLResourceKey>>& keys, unsigned options) const;
  [[nodiscard]] std::vector<std::string> contentsOfDirectoryAtPath(const std::filesystem::path& path) const;
  void getRelationship(URLRelationship& relationship, const std::filesystem::path& directory,
                       const std::filesystem::path& item) const;
  [[nodiscard]] bool isWritableFile(const std::filesystem::path& path) const;
  [[nodiscard]] bool isDeletableFile(const std::filesystem::path& path) const;
};

}  // namespace platform
