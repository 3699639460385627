// File: FaultsFixture.h
//
// The environment of the fault tests: the SDK on the real libcurl
// transport, a real user-defaults file and the file keychain in the test's
// data folder, an in-memory bundle whose hosts point wherever the test
// says, and a main-queue observer that keeps the longest task. Time is
// virtual (retries are moved on with advance()); answers come over
// loopback in real time and are waited for with waitFor().
//
//   class MyFaultTest : public faults_test::FaultsTest {};
//   install(sandbox->baseUrl());
//   onMain([&] { talvor::VXInterface::manager()->SDKRegister(...); });
//   ASSERT_TRUE(env_.waitFor([&] { return done; }));
//   EXPECT_LT(longestTask(), faults_test::kTaskLimit);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Json.h"
#include "platform/net/HttpTransport.h"
#include "platform/storage/FileKeychainStore.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/TestEnvironment.h"

namespace faults_test {

inline constexpr const char* kAppKey = "Fa5ltKey0f15chr";
inline constexpr const char* kBundleID = "com.talvor.faults";

// The longest main-queue task these tests accept: a task that waits for a
// silent server, a 1 MiB transfer or a slow disk shows up, while the
// scheduling noise of a loaded (or sanitised) build does not. The 2 ms
// budget itself is measured by bench/main_thread_budget_bench.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::milliseconds kTaskLimit{100};
#else
inline constexpr std::chrono::milliseconds kTaskLimit{50};
#endif

// The SDK's no-data interval where a test waits for it to pass (a server
// that never answers), in seconds. Elsewhere the SDK keeps its own 15 s: a
// loaded machine can take longer than a short interval to start a 1 MiB
// answer, and that must not read as a time-out.
inline constexpr double kShortNoDataSeconds = 0.5;

// What a fault test stores before it starts, so it can check afterwards
// that nothing persisted was lost or torn.
struct Persisted {
  std::map<std::string, std::optional<std::string>> defaults;
  std::map<std::string, std::optional<std::string>> keychain;
  bool operator==(const Persisted&) const = default;
};

std::string describe(const Persisted& persisted);

// A TCP port on 127.0.0.1 that nothing listens on (bound, then closed).
int closedPort();

class FaultsTest : public ::testing::Test {
 public:
  FaultsTest();
  ~FaultsTest() override;

  // Installs the bundle (both base URLs = `base`), the device, the stores on
  // the data folder, a curl transport (trusting `ca_file` when given) and
  // the SDK configuration; sets the no-data interval when given.
  void install(const std::string& base, std::optional<std::string> ca_file = std::nullopt,
               std::optional<double> no_data_seconds = std::nullopt);
  // The user defaults and keychain files of the data folder.
  std::filesystem::path defaultsFile() const;
  std::filesystem::path keychainFile() const;

  // Stores the two server URLs (under `base`), an access token, user info
  // and a device id, writes them to disk, and returns what was stored.
  Persisted seedStores(const std::string& base);
  // What the files on disk hold now, read by fresh store objects.
  Persisted persistedOnDisk() const;
  // What the installed stores hold now.
  Persisted persistedInMemory() const;

  // Runs `task` as a main-queue task, so the observer times it, and serves
  // the queue until it has run.
  void onMain(std::function<void()> task);
  // The longest main-queue task so far.
  std::chrono::nanoseconds longestTask() const { return longest_; }

  talvor_test::TestEnvironment env_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::FileKeychainStore> keychain_;

 private:
  std::chrono::nanoseconds longest_{0};
};

}  // namespace faults_test
