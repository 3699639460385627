// File: AppEnvironment.h
//
// The process environment of talvor-shell: what the phone's system would
// have set up before the app's entry point runs. From the command line it
// loads the app bundle, picks the data folder, and installs a real-time
// platform::Environment holding the bundle, the device, the UI stand-ins
// (printing what a person would see on stderr), the publisher SDK's
// services (installServices), the command-line game player with the
// shell's channel actions (ShellGameScript) and the system log (syslog
// under the bundle identifier, plus stderr). It registers the
// "AppDelegate" class for UIApplicationMain; uninstall() takes it all down
// after the run.
//
//   talvor-shell --bundle DIR [--data-dir DIR] [--game FILE|-] [--linger SECONDS]
//
// Main thread, before any other thread of the process starts.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Bundle;
class Environment;
}  // namespace platform

namespace shell {

struct ShellOptions {
  std::filesystem::path bundle;
  // The app's data folder itself; nullopt: $XDG_DATA_HOME, else
  // ~/.local/share, with one subfolder per bundle identifier.
  std::optional<std::filesystem::path> dataDirectory;
  // The game script: a path, or "-" for standard input.
  std::optional<std::string> game;
  double lingerSeconds = 1.0;
  bool help = false;
};

class AppEnvironment {
 public:
  // Exit status for a bad command line, bundle or data folder.
  static constexpr int kSetupFailedStatus = 2;
  static constexpr const char* kUsage =
      "usage: talvor-shell --bundle DIR [--data-dir DIR] [--game FILE|-] [--linger SECONDS]";

  // nullopt, with a one-line reason in `error`, for a bad command line.
  static std::optional<ShellOptions> parseCommandLine(int argc, char* argv[], std::string* error);

  // The data folder for `bundleIdentifier`; nullopt, with a reason, when
  // there is no home to put it under.
  static std::optional<std::filesystem::path> dataDirectoryFor(const ShellOptions& options,
                                                               const std::string& bundleIdentifier,
                                                               std::string* error);

  // Builds and installs the environment; false, with a one-line reason,
  // when the bundle is missing or unreadable, the data folder cannot be
  // made, or the game script cannot be opened.
  [[nodiscard]] static bool install(const ShellOptions& options, std::string* error);

  // The platform services the publisher SDK uses, for the bundle's
  // identifier and device profile: user defaults and the keychain in the
  // data folder, the libcurl transport, the simulated channel SDK (as
  // NQLCoreEntity and as SimulatedChannel) and the cellular-data watcher.
  // With `storesOffMainThread` (the shell), the main thread never waits for
  // the disk or the Secret Service: user-defaults writes made on it go to a
  // writer thread, and the keychain answers from memory and writes behind.
  // Both finish their writes when the environment goes.
  static void installServices(platform::Environment& env,
                              const std::shared_ptr<platform::Bundle>& bundle,
                              bool storesOffMainThread = false);

  // Main thread, after the run loop has ended. Stops the channel's and the
  // watcher's threads, then destroys the environment (the SDK, the app, the
  // transport, unsynchronised user defaults written out). Idempotent.
  static void uninstall();
};

}  // namespace shell
