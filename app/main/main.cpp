// The process entry point of talvor-shell: sets up what the phone's system
// would (AppEnvironment), then hands the "AppDelegate" class to the
// application main, which runs the app until it is told to stop.
#include <cstdio>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/AppEnvironment.h"
#include "platform/ui/UIApplicationMain.h"

int main(int argc, char* argv[]) {
  std::string error;
  const std::optional<shell::ShellOptions> options =
      shell::AppEnvironment::parseCommandLine(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr, "talvor-shell: %s\n%s\n", error.c_str(), shell::AppEnvironment::kUsage);
    return shell::AppEnvironment::kSetupFailedStatus;
  }
  if (options->help) {
    std::printf("%s\n", shell::AppEnvironment::kUsage);
    return 0;
  }
  if (!shell::AppEnvironment::install(*options, &error)) {
    std::fprintf(stderr, "talvor-shell: %s\n", error.c_str());
    return shell::AppEnvironment::kSetupFailedStatus;
  }

  std::string appDelegateClassName;
  {
    // The phone's entry point names its delegate inside an autorelease pool.
    appDelegateClassName = shell::AppDelegate::kClassName;
  }
  return platform::UIApplicationMain(argc, argv, std::nullopt, appDelegateClassName);
}
