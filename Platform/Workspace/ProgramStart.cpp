#include "Workspace/ProgramStart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Core/UntrustedFile.hpp"
#include "Workspace/ProcessTable.hpp"
#include "Workspace/SearchPath.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The kernel runs an interpreter that is a script itself, to this depth.
constexpr int kInterpreterDepthLimit = 4;

// The program env would run for `name`: the first regular file on $PATH this process may execute,
// which must pass the rule; a relative entry of $PATH is passed over.
fs::path findSecurelyOnPath(const std::string& name, const fs::path& script) {
  if (name.find('/') != std::string::npos) {
    if (!name.starts_with('/')) throw SystemError::posix(ENOEXEC, script.string() + ": env is given a relative path");
    return name;
  }
  const char* path = std::getenv("PATH");
  for (const auto folder : searchPathEntries(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin")) {
    if (!folder.starts_with('/')) continue;
    const fs::path candidate = fs::path(folder) / name;
    const SecureFile found = openSecurely(candidate, SecureTarget::metadata);
    if (found.status == SecureFile::Status::missing) continue;
    if (found.status == SecureFile::Status::untrusted) throw openFailure(found, candidate, "the interpreter");
    if (found.ok() && S_ISREG(found.metadata.st_mode) && ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      return candidate;
    }
  }
  throw SystemError::posix(ENOENT, script.string() + ": no " + name + " on PATH");
}

// The kernel executes only what this process may execute (the mode, ACLs, a noexec mount): so
// for a script and its interpreters, which are not given to the kernel themselves, too.
void requireExecutable(int program, const fs::path& path) {
  if (::faccessat(program, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) throw SystemError::posix(error, path.string());
  // Without faccessat2: the path that was checked, which only root or this user can change.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) throw SystemError::posix(errno, path.string());
}

}  // namespace

SystemError openFailure(const SecureFile& file, const fs::path& path, std::string_view what) {
  const std::string subject = std::string(what) + " at \"" + path.string() + "\"";
  switch (file.status) {
    case SecureFile::Status::untrusted:
      return SystemError::posix(EPERM, subject + " is not to be trusted: " + file.offending);
    case SecureFile::Status::missing:
      return SystemError::posix(file.errorNumber != 0 ? file.errorNumber : ENOENT, subject);
    case SecureFile::Status::refused:
      return SystemError::posix(file.errorNumber != 0 ? file.errorNumber : EACCES, subject + " is no regular file");
    case SecureFile::Status::unreadable:
    case SecureFile::Status::ok:
      break;
  }
  return SystemError::posix(file.errorNumber != 0 ? file.errorNumber : EIO, subject);
}

ProgramStart planStart(SecureFile program, const fs::path& path, std::vector<std::string> arguments) {
  if (arguments.empty()) throw SystemError::posix(EINVAL, "no argv[0] for " + path.string());
  ProgramStart start{std::move(program.descriptor), path, std::move(arguments)};
  for (int depth = 0;; ++depth) {
    requireExecutable(start.program.get(), start.path);
    const auto head = readUntrustedFileStart(start.program.get(), processes::kInterpreterLineLimit);
    // Unreadable (opened O_PATH, execute-only): executed as it is; see the header for a script.
    if (!head.ok()) return start;
    const auto line = processes::interpreterLine(head.bytes);
    if (!line) return start;
    if (depth == kInterpreterDepthLimit) throw SystemError::posix(ELOOP, path.string());
    if (!line->interpreter.starts_with('/')) {
      throw SystemError::posix(ENOEXEC, start.path.string() + " names a relative interpreter");
    }
    fs::path interpreter = line->interpreter;
    std::vector<std::string> interpreterArguments;
    if (interpreter.filename() == "env") {
      const auto& name = line->argument;
      if (!name || name->empty() || name->front() == '-' || name->find_first_of(" \t") != std::string::npos) {
        throw SystemError::posix(ENOEXEC, start.path.string() + " gives env more than a program name");
      }
      interpreter = findSecurelyOnPath(*name, start.path);
      interpreterArguments = {*name, start.path.string()};
    } else {
      interpreterArguments = {line->interpreter};
      if (line->argument) interpreterArguments.push_back(*line->argument);
      interpreterArguments.push_back(start.path.string());
    }
    interpreterArguments.insert(interpreterArguments.end(), std::make_move_iterator(start.arguments.begin() + 1),
                                std::make_move_iterator(start.arguments.end()));
    SecureFile opened = openSecurely(interpreter, SecureTarget::program);
    if (!opened.ok()) throw openFailure(opened, interpreter, "the interpreter");
    start = ProgramStart{std::move(opened.descriptor), interpreter, std::move(interpreterArguments)};
  }
}

}  // namespace platform
