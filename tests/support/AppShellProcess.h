// File: AppShellProcess.h
//
// Runs the talvor-shell binary for a test, as a child process with its
// stdout and stderr in files, and writes the app bundles it is given.
//
//   talvor_test::AppShellProcess::writeBundle(bundle, "com.talvor.e2e", settings, profile);
//   auto run = talvor_test::AppShellProcess::run(
//       {"--bundle", bundle.string(), "--game", script.string()}, scratch);
//   EXPECT_EQ(run.status, 0) << run.err;
//
// Test thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Json.h"

namespace talvor_test {

struct AppShellRun {
  int status = -1;               // the exit status; -1 when it did not exit by itself
  std::vector<std::string> out;  // stdout, one line each: what the game received
  std::string err;               // stderr: the log and what a person would see
};

class AppShellProcess {
 public:
  // Runs talvor-shell with `args`, stdin from `input` (else /dev/null); its
  // output goes through files in `scratch`. Killed after `limit`. With
  // `stopWhenErrHas`, it gets SIGTERM once its stderr holds that text.
  static AppShellRun run(std::vector<std::string> args, const std::filesystem::path& scratch,
                         std::optional<std::filesystem::path> input = std::nullopt,
                         std::optional<std::string> stopWhenErrHas = std::nullopt,
                         std::chrono::seconds limit = std::chrono::seconds(60));

  // Writes an app bundle in `folder`: Info.plist with `identifier`, the SDK
  // configuration file (appID 102023, cchID 761), Settings.plist and
  // Device.plist.
  static void writeBundle(const std::filesystem::path& folder, const std::string& identifier,
                          const platform::Json& settings, const platform::Json& profile);
};

}  // namespace talvor_test
