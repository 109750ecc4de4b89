/*
 * Implements the one shared application object. It holds its delegate weakly, routes actions, and
 * drives the main run loop. sendAction asks only an explicit target; with no target it asks the
 * application and then the live delegate. run() queues a single launch notification on the main
 * queue before it enters the run loop, so the delegate hears of the launch from inside that loop.
 * stop() ends the loop.
 */
#include "Application/Application.hpp"

#include <cstdlib>

#include "Dispatch/DispatchQueue.hpp"

namespace platform {

const std::shared_ptr<Application>& Application::shared() {
  static const std::shared_ptr<Application> application(new Application());
  return application;
}

void Application::setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) { delegate_ = delegate; }

std::shared_ptr<ApplicationDelegate> Application::delegate() const { return delegate_.lock(); }

bool Application::sendAction(std::string_view action, Object* target, Object* sender) {
  // A given target skips the chain entirely: if that target does not answer, the application and
  // delegate are never asked and the result is false.
  if (target != nullptr) return target->tryToPerform(action, sender);
  if (tryToPerform(action, sender)) return true;
  // lock() gives null once whoever installed the delegate has released it, and the action then
  // goes unanswered.
  const auto delegate = delegate_.lock();
  return delegate && delegate->tryToPerform(action, sender);
}

bool Application::tryToPerform(std::string_view selector, Object* sender) {
  if (selector == "terminate:") {
    terminate(sender);
    return true;
  }
  return false;
}

void Application::terminate(Object* sender) {
  // An installed handler replaces process exit completely, so terminate returns to its caller.
  if (terminationHandler_) {
    terminationHandler_(sender);
    return;
  }
  std::exit(0);
}

void Application::setTerminationHandler(TerminationHandler handler) { terminationHandler_ = std::move(handler); }

int Application::run() {
  // launched_ makes later run() calls only re-enter the loop without a second launch notification.
  if (!launched_) {
    launched_ = true;
    // Queued before runMain starts, so the block runs on the main thread once the loop turns. It
    // locks the delegate only when it runs.
    DispatchQueue::main().async([this] {
      if (const auto delegate = delegate_.lock()) {
        delegate->applicationDidFinishLaunching(Notification{std::string(didFinishLaunchingNotification), this});
      }
    });
  }
  RunLoop::runMain();
  return 0;
}

void Application::stop() { RunLoop::stopMain(); }

int applicationMain(int /*argc*/, char** /*argv*/) { return Application::shared()->run(); }

}  // namespace platform
