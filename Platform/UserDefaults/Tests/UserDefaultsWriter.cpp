// A second process for the user-defaults tests:
//   user-defaults-writer <suite> <key prefix> <count> sync|nosync [offset]
// writes <prefix>0 .. <prefix>N-1 = their index + offset, synchronizing after each write or
// never.
#include <cstdlib>
#include <string>

#include "UserDefaults/UserDefaults.hpp"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const int offset = argc == 6 ? std::atoi(argv[5]) : 0;
  auto defaults = platform::UserDefaults::suite(argv[1]);
  if (!defaults) return 3;
  const std::string prefix = argv[2];
  const int count = std::atoi(argv[3]);
  const bool synchronizeEach = std::string(argv[4]) == "sync";
  for (int index = 0; index < count; ++index) {
    defaults->setInteger(prefix + std::to_string(index), index + offset);
    if (synchronizeEach && !defaults->synchronize()) return 4;
  }
  return 0;  // without synchronize, the exit itself must persist the writes
}
