#include <memory>

#include "AppDelegate.hpp"
#include "Application/Application.hpp"

namespace {
// The application holds its delegate weakly; this keeps it for the life of the process.
std::shared_ptr<Tarvo_Launcher::AppDelegate> appDelegate;
}  // namespace

int main(int argc, char** argv) {
  appDelegate = std::make_shared<Tarvo_Launcher::AppDelegate>();
  platform::Application::shared()->setDelegate(appDelegate);
  platform::applicationMain(argc, argv);
  return 0;
}
