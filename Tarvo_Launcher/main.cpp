#include <memory>

#include "AppDelegate.hpp"
#include "Application/Application.hpp"
#include "TarvoSettings/SharedUserDefaults.hpp"

namespace {
// The application holds its delegate weakly; this keeps it for the life of the process.
std::shared_ptr<Tarvo_Launcher::AppDelegate> appDelegate;
}  // namespace

int main(int argc, char** argv) {
  // The launcher reads the shared settings once and ends within milliseconds: a watch for other
  // processes' changes would only add a thread to start and to end with the process. So it opens
  // the shared suite itself, unwatched, before anything else uses it.
  TarvoSettings::UserDefaults::shared({.watchOtherProcesses = false});
  appDelegate = std::make_shared<Tarvo_Launcher::AppDelegate>();
  platform::Application::shared()->setDelegate(appDelegate);
  platform::applicationMain(argc, argv);
  return 0;
}
