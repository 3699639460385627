/*
 * Turns a delegate class name into a running application. Factories sit in a process-wide map
 * behind a mutex; the main function looks one up, builds the delegate, gives it to the shared
 * application and queues the launch calls before it enters the main queue. It then blocks until
 * the loop stops and returns the application's exit status. Registration therefore has to come
 * before the call that names the class.
 */
#include "platform/ui/UIApplicationMain.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/core/Environment.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIApplicationDelegate.h"
#include "platform/ui/UIPresenter.h"

namespace platform {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, UIApplicationDelegateFactory> classes;  // guarded by mutex
};

Registry& registry() {
  static Registry* instance = new Registry;  // lives until exit; never destroyed under a caller
  return *instance;
}

}  // namespace

void registerApplicationDelegateClass(const std::string& name, UIApplicationDelegateFactory make) {
  Registry& classes = registry();
  std::lock_guard<std::mutex> lock(classes.mutex);
  classes.classes[name] = std::move(make);
}

int UIApplicationMain(int /*argc*/, char* /*argv*/[],
                      const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName) {
  if (principalClassName && *principalClassName != "UIApplication") {
    std::fprintf(stderr, "UIApplicationMain: unknown application class %s\n",
                 principalClassName->c_str());
    return 1;
  }
  UIApplicationDelegateFactory make;
  {
    Registry& classes = registry();
    std::lock_guard<std::mutex> lock(classes.mutex);
    // Uses find, since indexing the map would insert an empty factory for an unknown name.
    auto found = classes.classes.find(delegateClassName);
    if (found != classes.classes.end()) make = found->second;
  }
  // Runs after the lock is released, so a factory can itself register classes without deadlock. A
  // factory that returns null ends like an unknown name.
  std::shared_ptr<UIApplicationDelegate> delegate = make ? make() : nullptr;
  if (!delegate) {
    std::fprintf(stderr, "UIApplicationMain: unknown delegate class %s\n",
                 delegateClassName.c_str());
    return 1;
  }
  auto application = UIApplication::sharedApplication();
  application->setDelegate(delegate);

  MainQueue& queue = Environment::current().mainQueue();
  // The system tells the launch from inside the running loop.
  queue.post([application, delegate] {
    if (!delegate->applicationDidFinishLaunchingWithOptions(application, std::nullopt)) {
      UIPresenter::current().present("[app] the launch was answered NO: nothing is shown");
      application->terminateWithStatus(kLaunchRefusedStatus);
      return;
    }
    // Reached only when the launch was accepted; a refusal stops the loop without this call.
    delegate->applicationDidBecomeActive(application);
  });
  queue.run();
  return application->exitStatus();
}

}  // namespace platform
