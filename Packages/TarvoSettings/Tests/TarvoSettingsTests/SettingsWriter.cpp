// A second application of the suite for the settings tests, writing through its own store
// over the suite of its environment's XDG folders:
//
//   settings-writer <suite> autostart <1|2>    sets the autostart mode (no synchronize), prints
//                                              "written" and stays until its input ends
//   settings-writer <suite> shortcut           writes single-stroke shortcut settings and exits
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "TarvoSettings/Settings.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto defaults = platform::UserDefaults::suite(argv[1]);
  if (!defaults) return 3;
  TarvoSettings::Settings settings(defaults);
  const std::string command = argv[2];
  if (command == "autostart" && argc == 4) {
    settings.setAutostartMode(std::atoi(argv[3]) == 2 ? TarvoSettings::AutostartMode::disabled
                                                      : TarvoSettings::AutostartMode::launchHelper);
    std::printf("written\n");
    std::fflush(stdout);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    ::poll(&input, 1, 60'000);
    return 0;
  }
  if (command == "shortcut" && argc == 3) {
    settings.setShortcutSettings(TarvoSettings::ShortcutSettings::singleStroke(
        std::make_shared<TarvoSettings::KeyboardShortcut>(49, platform::CGEventFlags{0x100000})));
    return 0;
  }
  return 2;
}
