// The process entry point of talvor-shell: sets up what the phone's system
// would (AppEnvironment), then hands the "AppDelegate" class to the
// application main, which runs the app until it is told to stop, and takes
// the environment down in order afterwards.
//
//   talvor-shell --bundle DIR [--data-dir DIR] [--game FILE|-] [--linger SECONDS]
//
// The game script (--game) has one game message per line, sent over
// "callNative" once the game has started; blank lines and "#" lines are
// skipped. Directives of the player:
//   @wait METHOD [SECONDS]  wait for a "callJS" reply with that "method"
//                           (default 10 s); on time-out "timeout METHOD" on
//                           stderr and exit status 3
//   @sleep SECONDS          pause the script
//   @background             the app resigns active and enters the background
//   @foreground             the app will enter the foreground
//   @active                 the app became active
//   @openurl URL            another app asks this one to open URL
// Channel actions, what the player does inside the channel SDK's own
// screens (ShellGameScript):
//   !channel-logout         the player logs out there; the game gets
//                           "onGoLogout" without having asked
//
// Device.plist of the bundle sets the simulated channel's outcomes
// (ChannelLoginToken, ChannelSuperUserId, ChannelLoginSilent,
// ChannelPayResult "success" | "fail" | "none", ChannelPayFailCpOrder,
// ChannelPayFailNoCpOrder, ChannelOpenURLAnswer, ChannelCanEnterAnswer) and
// the cellular-data state (CellularDataState 0 | 1 | 2).
//
// Exit status: 0 after the script (and --linger) or on SIGINT/SIGTERM, 2 for
// a bad command line or bundle, 3 for a @wait that timed out, 4 when the
// game could not start.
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
    shell::AppEnvironment::uninstall();
    return shell::AppEnvironment::kSetupFailedStatus;
  }

  std::string appDelegateClassName;
  {
    // The phone's entry point names its delegate inside an autorelease pool.
    appDelegateClassName = shell::AppDelegate::kClassName;
  }
  const int status = platform::UIApplicationMain(argc, argv, std::nullopt, appDelegateClassName);
  shell::AppEnvironment::uninstall();
  return status;
}
