// File: UIApplicationMain.h
//
// The application main of the phone's system, headless. The process's
// entry point names its delegate class; UIApplicationMain makes the
// application and an instance of that class, tells it the launch
// (didFinishLaunchingWithOptions, then didBecomeActive), and serves the main
// run loop until UIApplication::terminateWithStatus() is called.
//
// Classes are found by name in a process-wide registry, since C++ cannot
// make an object from a class name by itself:
//
//   platform::registerApplicationDelegateClass("AppDelegate",
//       [] { return std::make_shared<shell::AppDelegate>(); });
//   return platform::UIApplicationMain(argc, argv, std::nullopt, "AppDelegate");
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class UIApplicationDelegate;

using UIApplicationDelegateFactory = std::function<std::shared_ptr<UIApplicationDelegate>()>;

// Any thread. Registers (or replaces) the class `name`.
void registerApplicationDelegateClass(const std::string& name, UIApplicationDelegateFactory make);

// Exit status when the delegate answers the launch with NO: nothing was
// shown and the game cannot start, so a headless run ends there.
inline constexpr int kLaunchRefusedStatus = 4;

// Main thread of an installed real-time environment. Returns the status
// given to terminateWithStatus(); 1 when the principal class is not the
// default one or the delegate class is unknown (with a line on stderr);
// kLaunchRefusedStatus when the launch is answered NO.
int UIApplicationMain(int argc, char* argv[], const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName);

}  // namespace platform
