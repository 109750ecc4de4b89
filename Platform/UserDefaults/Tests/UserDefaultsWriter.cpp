// A second process for the user-defaults tests, on the suite of its environment's XDG folders.
//
//   user-defaults-writer <suite> <key prefix> <count> sync|nosync [offset]
//       writes <prefix>0 .. <prefix>N-1 = their index + offset, synchronizing after each write
//       or never (then the exit itself must persist them)
//   user-defaults-writer --write <suite> <key> <integer>
//       writes and synchronizes; prints "ok" or "failed"
//   user-defaults-writer --read <suite> <key>
//       prints the key's integer
//   user-defaults-writer --read-and-count-threads <suite> <key>
//       prints the key's integer and the number of threads that opening the suite and reading
//       added to the process
//   user-defaults-writer --write-and-stay <suite> <key> <integer>
//       writes without synchronizing, prints "written" and stays until its input ends
//   user-defaults-writer --hold-lock <suite> <seconds>
//       takes the suite's file lock, prints "locked", and releases it (exit 0) when its input
//       gives a line or ends; after <seconds> without one it gives up (exit 1)
//   user-defaults-writer --thread-processors <suite>
//       writes, waits until the suite's thread has persisted it, and prints the processors
//       each of its threads may run on, one distinct list per line
//   user-defaults-writer --without-descriptors <suite> <key> <integer>
//       writes, then synchronizes with every descriptor but one in use, then with them free
//       again; prints both results ("ok"/"failed")
//   user-defaults-writer --unwatched <any of the commands above>
//       the same with the suite opened unwatched (no watch for other processes' changes)
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "UserDefaults/SuiteFile.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace {

using platform::UserDefaults;

const char* result(bool ok) { return ok ? "ok" : "failed"; }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// True when the input gave a line or ended within `seconds`.
bool inputWithin(int seconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return ::poll(&input, 1, seconds * 1000) > 0;
}

int legacyWrite(int argc, char** argv, const UserDefaults::Options& options) {
  if (argc != 5 && argc != 6) return 2;
  const int offset = argc == 6 ? std::atoi(argv[5]) : 0;
  auto defaults = UserDefaults::suite(argv[1], options);
  if (!defaults) return 3;
  const std::string prefix = argv[2];
  const int count = std::atoi(argv[3]);
  const bool synchronizeEach = std::string(argv[4]) == "sync";
  for (int index = 0; index < count; ++index) {
    defaults->setInteger(prefix + std::to_string(index), index + offset);
    if (synchronizeEach && !defaults->synchronize()) return 4;
  }
  return 0;
}

int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int threadsAtStart = threadCount();  // a sanitizer's runtime may have its own
  UserDefaults::Options options;
  if (argc >= 2 && std::string(argv[1]) == "--unwatched") {
    options.watchOtherProcesses = false;
    --argc;
    ++argv;
  }
  if (argc < 2 || std::string(argv[1]).rfind("--", 0) != 0) return legacyWrite(argc, argv, options);
  const std::string command = argv[1];
  if (argc < 3) return 2;
  if (command == "--without-descriptors") options.backgroundPersistenceDelay.reset();  // only the two synchronizations write
  auto defaults = UserDefaults::suite(argv[2], options);
  if (!defaults) return 3;

  if (command == "--write" && argc == 5) {
    defaults->setInteger(argv[3], std::atoll(argv[4]));
    say(result(defaults->synchronize()));
    return 0;
  }
  if (command == "--read" && argc == 4) {
    say(std::to_string(defaults->integerForKey(argv[3])));
    return 0;
  }
  if (command == "--read-and-count-threads" && argc == 4) {
    const auto value = defaults->integerForKey(argv[3]);
    say(std::to_string(value) + " " + std::to_string(threadCount() - threadsAtStart));
    return 0;
  }
  if (command == "--write-and-stay" && argc == 5) {
    defaults->setInteger(argv[3], std::atoll(argv[4]));
    say("written");
    (void)inputWithin(60);
    return 0;
  }
  if (command == "--hold-lock" && argc == 4) {
    const auto file = defaults->filePath();
    platform::SuiteFile::createFolder(file.parent_path());
    const auto lockPath = file.parent_path() / ("." + file.filename().string() + ".lock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 4;
    say("locked");
    const bool released = inputWithin(std::atoi(argv[3]));
    ::close(lock);  // released before the exit, which may take its time
    return released ? 0 : 1;
  }
  if (command == "--thread-processors" && argc == 3) {
    defaults->setInteger("key", 1);
    while (defaults->hasPendingWrites()) ::usleep(1000);
    std::set<std::string> lists;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Cpus_allowed_list:")) lists.insert(line.substr(line.find_first_not_of(" \t", 18)));
      }
    }
    for (const auto& list : lists) say(list);
    return 0;
  }
  if (command == "--without-descriptors" && argc == 5) {
    defaults->setInteger(argv[3], std::atoll(argv[4]));
    std::vector<int> taken;
    for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(descriptor);
    ::close(taken.back());
    taken.pop_back();
    const bool starved = defaults->synchronize();
    for (const int descriptor : taken) ::close(descriptor);
    const bool freed = defaults->synchronize();
    say(std::string(result(starved)) + " " + result(freed));
    return 0;
  }
  return 2;
}
