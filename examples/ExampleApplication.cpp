// An example application of the suite: records that it started and with which arguments,
// as one line appended to $TARVO_EXAMPLES_LOG (default $XDG_STATE_HOME/tarvo-examples.log,
// ~/.local/state when unset):
//   com.vantoro.TarvoQuelmar ["--silent"]
// With TARVO_EXAMPLE_STAY set it then stays running until it is signalled, like a real
// application would.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Bundles/Bundle.hpp"

namespace {

std::filesystem::path logFile() {
  if (const char* configured = std::getenv("TARVO_EXAMPLES_LOG"); configured != nullptr && configured[0] != '\0') {
    return configured;
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / "tarvo-examples.log";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "state" / "tarvo-examples.log";
}

std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (const char character : text) {
    if (character == '"' || character == '\\') result += '\\';
    result += character;
  }
  return result + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const auto identifier = platform::Bundle::main()->bundleIdentifier().value_or(argc > 0 ? argv[0] : "unknown");
  std::string line = identifier + " [";
  for (int index = 1; index < argc; ++index) line += (index > 1 ? ", " : "") + quoted(argv[index]);
  line += "]\n";

  const auto file = logFile();
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (descriptor < 0) return 1;
  const bool written = ::write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(descriptor);
  if (std::getenv("TARVO_EXAMPLE_STAY") != nullptr) ::pause();
  return written ? 0 : 1;
}
