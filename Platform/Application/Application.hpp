// The application object: its delegate, its main loop, actions sent along the responder
// chain, and termination.
//
//   ApplicationDelegate  receives applicationDidFinishLaunching once, on the main thread.
//   Application          the one application object (shared()). Its delegate is held weakly:
//                        whoever installs it keeps it alive.
//   applicationMain      runs the application: delivers "did finish launching" through the
//                        main queue, then runs the main run loop on the calling (main) thread.
//
// The application and its delegate are Objects (ObjectModel/Object.hpp): they answer actions
// through tryToPerform(). Nil-targeted actions travel the responder chain: the application
// object, which answers only its own actions ("terminate:"), then its delegate. The first
// object that answers the exact selector performs it.
//
// terminate ends the process with status 0 (std::exit, so user defaults and other exit work
// still run); tests install a termination handler instead, and then terminate returns.
//
// Thread safety: use from the main thread, as the platform requires.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ObjectModel/Object.hpp"

namespace platform {

struct Notification {
  std::string name;
  Object* object = nullptr;
};

class ApplicationDelegate : public Object {
 public:
  virtual void applicationDidFinishLaunching(const Notification& notification) = 0;
};

class Application : public Object {
 public:
  static constexpr std::string_view didFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";

  [[nodiscard]] static const std::shared_ptr<Application>& shared();

  void setDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);
  [[nodiscard]] std::shared_ptr<ApplicationDelegate> delegate() const;

  // Sends `action` to `target`, or along the responder chain when there is no target;
  // returns whether an object performed it.
  bool sendAction(std::string_view action, Object* target, Object* sender);

  // Ends the process with status 0, or calls the termination handler when one is installed.
  void terminate(Object* sender);

  // Delivers "did finish launching" to the delegate once, on the main queue, and runs the
  // main run loop until stop(). Call on the main thread.
  int run();
  void stop();

  // Replaces process termination (for tests); an empty handler restores it.
  using TerminationHandler = std::function<void(Object* sender)>;
  void setTerminationHandler(TerminationHandler handler);

  bool tryToPerform(std::string_view selector, Object* sender) override;

 private:
  std::weak_ptr<ApplicationDelegate> delegate_;
  TerminationHandler terminationHandler_;
  bool launched_ = false;
};

// The platform's application main function: runs Application::shared(). Returns 0 if the
// main loop ever returns.
int applicationMain(int argc, char** argv);

}  // namespace platform
