// File: SdkCoreFixture.h
//
// Fakes and a fixture for the SDK core tests: an in-memory keychain that
// can refuse writes, an HTTP transport that records each request and lets
// the test answer it, and a fixture that installs them with a real user
// defaults file, an in-memory bundle and a device profile, a fixed wall
// clock and a configured parameter set.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Json.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/net/HttpTransport.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/TestEnvironment.h"

namespace sdkcore_test {

class FakeKeychain : public platform::KeychainStore {
 public:
  std::optional<std::string> textForKey(const std::string& key) override;
  bool setText(const std::string& key, const std::string& text) override;
  bool removeKey(const std::string& key) override;

  void refuseWrites(bool refuse);
  int writes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;  // guarded by mutex_
  bool refuse_writes_ = false;                // guarded by mutex_
  int writes_ = 0;                            // guarded by mutex_
};

class FakeTransport : public platform::HttpTransport {
 public:
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override;

  size_t count() const;
  platform::HttpRequest request(size_t index) const;
  // Completes request `index` (on the calling thread); SDNetworkTool then
  // posts the outcome to the main queue.
  void answer(size_t index, long status, const std::string& body);
  void fail(size_t index, platform::HttpError error);
  // Called inside send(), before it returns, with the new request.
  void onSend(std::function<void(const platform::HttpRequest&)> hook);

 private:
  struct Call {
    platform::HttpRequest request;
    platform::HttpCompletion completion;
  };
  platform::HttpCompletion take(size_t index);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;                                 // guarded by mutex_
  std::function<void(const platform::HttpRequest&)> hook_;  // guarded by mutex_
};

// Body "k=v&k2=v2" back into its fields ("%2B" back to "+"). Values in
// these tests hold no "&".
std::map<std::string, std::string> formFields(const std::string& body);
std::vector<std::string> keysOf(const std::map<std::string, std::string>& fields);
// An independent signer: keys of lower-case letters and underscores sort by
// their bytes; the signature is the MD5 of "k=v&..." + app key.
std::string referenceSign(const std::map<std::string, std::string>& fields,
                          const std::string& appKey);

inline constexpr const char* kAppKey = "Tk3vQ9mZ2pL7xR4";
inline constexpr const char* kIDFA = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
inline constexpr const char* kIDFV = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
inline constexpr int64_t kNowMs = 1700000000123;
inline constexpr const char* kNowText = "1700000000";

// Members are public so that tables of cases can arrange through them.
class SdkCoreTest : public ::testing::Test {
 public:
  SdkCoreTest();
  explicit SdkCoreTest(platform::MainQueue::Mode mode);

  // Replace the bundle or the device (before the first use of the parameters).
  void installBundle(platform::Json info, platform::Json settings);
  void installDevice(platform::Json profile);
  // Sets the four configuration values and the app key, as the facade does.
  void configure();
  void configure(std::optional<std::string> appID, std::optional<std::string> cchID,
                 std::optional<std::string> mdID, std::optional<std::string> sdkVersion,
                 std::optional<std::string> appKey);

  static platform::Json defaultInfo();
  static platform::Json defaultSettings();
  static platform::Json defaultProfile();

  // Requests whose URL ends with `path`.
  std::vector<size_t> requestsTo(const std::string& path) const;
  std::map<std::string, std::string> fieldsOf(size_t index) const;

  talvor_test::TestEnvironment env_;
  std::shared_ptr<FakeKeychain> keychain_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<FakeTransport> transport_;
};

}  // namespace sdkcore_test
