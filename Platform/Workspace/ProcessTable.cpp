#include "Workspace/ProcessTable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <system_error>

#include "Bundles/Bundle.hpp"
#include "Core/UntrustedFile.hpp"
#include "Workspace/ApplicationBundle.hpp"
#include "Workspace/SearchPath.hpp"

namespace platform::processes {

namespace fs = std::filesystem;

namespace {

// A task flag of /proc/<pid>/stat: the task is a kernel thread.
constexpr unsigned long kernelThreadFlag = 0x00200000;

std::optional<std::string> readLink(const char* link) {
  char buffer[4096];
  const ssize_t length = ::readlink(link, buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

// A file of /proc, up to `limit` bytes (these are made by the kernel as they are read).
std::string readProcFile(const char* file, std::size_t limit) {
  const int descriptor = ::open(file, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return {};
  std::string contents(std::min<std::size_t>(limit, 4096), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.size()) {
      if (filled >= limit) break;
      contents.resize(std::min(limit, filled * 2));
    }
    const ssize_t count = ::read(descriptor, contents.data() + filled, contents.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  contents.resize(filled);
  return contents;
}

// The first arguments of a process (argv[0..2]; fewer when it has fewer), read into `buffer`: one
// read is enough for them, all that is looked at.
std::array<std::string_view, 3> firstArguments(const char* file, std::string& buffer) {
  std::array<std::string_view, 3> arguments{};
  const int descriptor = ::open(file, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return arguments;
  buffer.resize(4096);
  ssize_t count;
  do {
    count = ::read(descriptor, buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  ::close(descriptor);
  std::string_view rest(buffer.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
  for (auto& argument : arguments) {
    if (rest.empty()) break;
    const std::size_t end = rest.find('\0');
    argument = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return arguments;
}

// Kernel threads are the children of kthreadd, pid 2, which the kernel lists in one file: one
// read instead of one failed readlink per kernel thread. In a PID namespace pid 2 may be a user
// process; then nothing is left out.
std::vector<long> kernelThreads() {
  const std::string status = readProcFile("/proc/2/stat", 1024);
  const std::size_t nameEnd = status.rfind(')');
  if (nameEnd == std::string::npos) return {};
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
  const char* field = status.c_str() + nameEnd + 1;
  for (int skipped = 0; skipped < 6 && field != nullptr; ++skipped) field = std::strchr(field + 1, ' ');
  if (field == nullptr || (std::strtoul(field, nullptr, 10) & kernelThreadFlag) == 0) return {};
  const std::string children = readProcFile("/proc/2/task/2/children", 1 << 20);
  std::vector<long> identifiers{2};
  for (const char* cursor = children.c_str(); *cursor != '\0';) {
    char* end = nullptr;
    const long identifier = std::strtol(cursor, &end, 10);
    if (end == cursor) break;
    identifiers.push_back(identifier);
    cursor = end;
  }
  std::sort(identifiers.begin(), identifiers.end());
  return identifiers;
}

// The .app folder that holds `executable` below its Contents folder, at any depth (a program
// that is a link resolves to wherever inside the bundle its target lies).
std::optional<fs::path> bundleAroundExecutable(std::string_view executable) {
  const std::size_t marker = executable.rfind(".app/Contents/");
  if (marker == std::string_view::npos) return std::nullopt;
  return fs::path(executable.substr(0, marker + 4));
}

bool sameFile(const fs::path& path, std::string_view canonicalPath) {
  if (path.native() == canonicalPath) return true;
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  return !error && resolved.native() == canonicalPath;
}

// The program a name finds on PATH, as env looks it up.
std::optional<fs::path> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const auto folder : searchPathEntries(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin")) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// What one snapshot learns about scripts, so each is read and resolved once.
class ScriptKnowledge {
 public:
  // The canonical interpreter a bundle program asks for, and the argument the kernel puts
  // before the script (none for env, which passes the script first to the program it runs).
  struct Interpreter {
    std::string canonicalPath;
    std::optional<std::string> argumentBeforeScript;
  };

  const std::optional<Interpreter>& interpreterOf(const fs::path& program) {
    const auto known = interpreters_.find(program);
    if (known != interpreters_.end()) return known->second;
    return interpreters_.emplace(program, resolve(program)).first->second;
  }

 private:
  static std::optional<Interpreter> resolve(const fs::path& program) {
    const auto file = readUntrustedFileStart(program, kInterpreterLineLimit);  // not a whole program
    if (!file.ok()) return std::nullopt;
    const auto line = interpreterLine(file.bytes);
    if (!line) return std::nullopt;
    std::optional<fs::path> interpreter = fs::path(line->interpreter);
    std::optional<std::string> argument = line->argument;
    if (interpreter->filename() == "env") {
      if (!argument || argument->empty() || (*argument)[0] == '-') return std::nullopt;
      interpreter = findOnPath(*argument);
      argument.reset();
    }
    if (!interpreter) return std::nullopt;
    std::error_code error;
    const fs::path resolved = fs::canonical(*interpreter, error);
    if (error) return std::nullopt;
    return Interpreter{resolved.native(), std::move(argument)};
  }

  std::map<fs::path, std::optional<Interpreter>> interpreters_;
};

// What one snapshot learns about bundles, so each is checked and read once: a bundle's program
// and identifier, when this user may trust it.
class BundleKnowledge {
 public:
  struct Application {
    fs::path program;  // Contents/MacOS/<CFBundleExecutable>
    std::optional<std::string> identifier;
  };

  const std::optional<Application>& applicationAt(const fs::path& bundle) {
    const auto known = applications_.find(bundle);
    if (known != applications_.end()) return known->second;
    return applications_.emplace(bundle, read(bundle)).first->second;
  }

 private:
  static std::optional<Application> read(const fs::path& bundle) {
    const auto summary = ApplicationBundle::open(bundle).summary();
    if (!summary.summary || !summary.summary->executable) return std::nullopt;
    return Application{bundle / "Contents" / "MacOS" / *summary.summary->executable, summary.summary->identifier};
  }

  std::map<fs::path, std::optional<Application>> applications_;
};

// The bundle whose program the process runs, by its executable alone.
std::optional<BundleProcess> bundleRunByExecutable(const std::string& executable, BundleKnowledge& bundles) {
  auto candidate = bundleAroundExecutable(executable);
  if (!candidate) return std::nullopt;
  const auto& application = bundles.applicationAt(*candidate);
  if (!application || !sameFile(application->program, executable)) return std::nullopt;
  return BundleProcess{0, std::move(*candidate), application->identifier};
}

// Whether a path could name <name>.app/Contents/MacOS/<file>, by its last components alone: a
// relative one after some folder, an absolute one as it is. Most arguments fail this without a
// look at the file system or even a path object; one with ".." components is left to the folders.
bool couldNameAProgram(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::array<std::string_view, 4> last{};  // the last four components, the latest at the back
  std::size_t count = 0;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    const std::string_view component = path.substr(0, end);
    if (component == "..") return true;
    if (!component.empty() && component != ".") {
      std::move(last.begin() + 1, last.end(), last.begin());
      last.back() = component;
      ++count;
    }
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
  }
  if (count == 0 || (absolute && count < 4)) return false;
  if (count >= 2 && last[2] != "MacOS") return false;
  if (count >= 3 && last[1] != "Contents") return false;
  if (count >= 4 && !last[0].ends_with(".app")) return false;
  return true;
}

// The bundle whose program is the script an interpreter runs.
std::optional<BundleProcess> bundleRunAsScript(const std::string& executable,
                                               const std::array<std::string_view, 3>& arguments,
                                               const std::function<fs::path()>& workingDirectory,
                                               BundleKnowledge& bundles, ScriptKnowledge& scripts) {
  for (std::size_t position = 1; position <= 2; ++position) {
    const std::string_view argument = arguments[position];
    if (argument.empty() || argument[0] == '-' || !couldNameAProgram(argument)) continue;
    fs::path script(argument);
    if (script.is_relative()) script = workingDirectory() / script;
    script = script.lexically_normal();
    auto candidate = Bundle::bundlePathContainingExecutable(script);
    if (!candidate) continue;
    const auto& application = bundles.applicationAt(*candidate);
    if (!application || application->program != script) continue;
    const auto& interpreter = scripts.interpreterOf(application->program);
    if (!interpreter || interpreter->canonicalPath != executable) continue;
    if (position == 2 && arguments[1] != interpreter->argumentBeforeScript) continue;
    return BundleProcess{0, std::move(*candidate), application->identifier};
  }
  return std::nullopt;
}

}  // namespace

std::optional<InterpreterLine> interpreterLine(std::string_view fileStart) {
  if (fileStart.substr(0, 2) != "#!") return std::nullopt;
  std::string_view line = fileStart.substr(2, kInterpreterLineLimit - 2);
  line = line.substr(0, std::min(line.find('\n'), line.find('\0')));
  constexpr std::string_view blanks = " \t";
  const std::size_t start = line.find_first_not_of(blanks);
  if (start == std::string_view::npos) return std::nullopt;
  line = line.substr(start, line.find_last_not_of(blanks) + 1 - start);
  const std::size_t interpreterEnd = line.find_first_of(blanks);
  InterpreterLine result{std::string(line.substr(0, interpreterEnd)), std::nullopt};
  if (interpreterEnd != std::string_view::npos) {
    const std::string_view rest = line.substr(interpreterEnd);
    result.argument = std::string(rest.substr(rest.find_first_not_of(blanks)));
  }
  return result;
}

std::vector<BundleProcess> bundleProcessesOfCurrentUser() {
  std::vector<BundleProcess> found;
  const std::vector<long> skipped = kernelThreads();
  DIR* directory = ::opendir("/proc");
  if (directory == nullptr) return found;
  const uid_t user = ::getuid();
  const long self = ::getpid();
  BundleKnowledge bundles;
  ScriptKnowledge scripts;
  std::string commandLine;
  char path[64];
  auto at = [&path](long process, const char* entry) -> const char* {
    std::snprintf(path, sizeof path, "/proc/%ld/%s", process, entry);
    return path;
  };
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long process = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || process == self) continue;
    if (std::binary_search(skipped.begin(), skipped.end(), process)) continue;
    const auto executable = readLink(at(process, "exe"));
    if (!executable) continue;  // vanished processes, other users' processes
    std::optional<BundleProcess> bundle = bundleRunByExecutable(*executable, bundles);
    if (!bundle) {
      // The working directory matters only for a relative script path: read it then, once.
      std::optional<fs::path> workingDirectory;
      bundle = bundleRunAsScript(
          *executable, firstArguments(at(process, "cmdline"), commandLine),
          [&] {
            if (!workingDirectory) workingDirectory = fs::path(readLink(at(process, "cwd")).value_or("/"));
            return *workingDirectory;
          },
          bundles, scripts);
    }
    if (!bundle) continue;
    struct stat status {};
    if (::stat(at(process, ""), &status) != 0 || status.st_uid != user) continue;
    bundle->processIdentifier = static_cast<pid_t>(process);
    found.push_back(std::move(*bundle));
  }
  ::closedir(directory);
  return found;
}

}  // namespace platform::processes
