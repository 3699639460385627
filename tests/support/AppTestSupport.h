// File: AppTestSupport.h
//
// What the shell's tests share: a scripted game that records every text it
// receives (and on which thread), a channel SDK that records the forwards it
// gets, and AppHarness, which installs a bundle, a device, both fakes and a
// file entry page into the test's environment and makes the AppDelegate.
//
//   class AppDelegateTest : public ::testing::Test {
//    protected:
//     talvor_test::TestEnvironment env_;
//     talvor_test::AppHarness app_{env_};
//   };
//   ASSERT_TRUE(app_.launch());
//   app_.startGame();  // 0.5 s on, entry page loaded
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "platform/channel/NQLCoreEntity.h"
#include "platform/core/Json.h"
#include "platform/egret/GameScript.h"
#include "platform/ui/UIApplication.h"
#include "tests/support/TestEnvironment.h"

namespace talvor_test {

struct AppReceivedText {
  std::string name;
  std::string value;
  bool onMainThread = false;
};

// The game's side: records what the shell sends, sends messages back.
class AppScriptedGame : public platform::GameScript {
 public:
  void gameDidLoad(std::shared_ptr<platform::EgretExternalInterface> external,
                   const std::string& url, const std::string& page) override;
  void gameDidFailToLoad(const std::string& url, long code) override;
  void receive(const std::string& name, const std::string& value) override;
  bool frame(uint64_t index) override;

  // Sends `text` over "callNative" (the game must have loaded).
  void send(const std::string& text);

  bool loaded() const { return loaded_.load(); }
  std::optional<long> failedCode() const;
  std::string page() const;
  std::vector<AppReceivedText> received() const;
  // The parsed texts received under `name`, oldest first.
  std::vector<platform::Json> receivedOn(const std::string& name) const;
  void clearReceived();
  // From now on every frame fails.
  void failFrames() { fail_frames_ = true; }
  uint64_t frames() const { return frames_.load(); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::EgretExternalInterface> external_;  // guarded by mutex_
  std::vector<AppReceivedText> received_;                       // guarded by mutex_
  std::optional<long> failed_code_;                             // guarded by mutex_
  std::string page_;                                            // guarded by mutex_
  std::atomic<bool> loaded_{false};
  std::atomic<bool> fail_frames_{false};
  std::atomic<uint64_t> frames_{0};
};

// The channel SDK: records the open-URL and lifecycle forwards.
class AppRecordingChannel : public platform::NQLCoreEntity {
 public:
  // What applicationOpenURL answers.
  std::atomic<bool> openURLAnswer{true};

  std::vector<std::string> calls() const;

  void zwnq_setStartLoginListener(std::weak_ptr<platform::NQLCoreEntityDelegate>) override {}
  bool applicationDidFinishLaunchingWithOptions(std::shared_ptr<platform::UIApplication>,
                                                const std::optional<platform::Json>&) override {
    return true;
  }
  void zwnq_lightLoginStart() override {}
  void zwnq_logout() override {}
  void zwnq_superRoleUpdate(const std::string&) override {}
  void zwnq_superOrder(const std::string&) override {}
  void zwnq_openGmShop() override {}
  void zwnq_openResourceStore() override {}
  void zwnq_openSuperDiscount() override {}
  void zwnq_canEnterGameWithServiceID(const std::optional<std::string>&,
                                      const std::optional<std::string>&) override {}
  bool applicationOpenURL(std::shared_ptr<platform::UIApplication> application,
                          const std::string& url, const platform::Json& options) override;
  void applicationDidBecomeActive(std::shared_ptr<platform::UIApplication> application) override;
  void applicationWillEnterForeground(
      std::shared_ptr<platform::UIApplication> application) override;
  void applicationDidEnterBackground(std::shared_ptr<platform::UIApplication> application) override;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

// A fixed advertising identifier, so "cost time : %@" can be checked.
inline constexpr const char* kAppTestIDFA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

class AppHarness {
 public:
  struct Options {
    // Merged over the defaults: GameURL = a file entry page in the scratch folder.
    platform::Json settings = platform::Json::object();
    // Merged over the defaults: IDFA = kAppTestIDFA, languages ["en-GB"],
    // country "US".
    platform::Json profile = platform::Json::object();
  };

  explicit AppHarness(TestEnvironment& env) : AppHarness(env, Options{}) {}
  AppHarness(TestEnvironment& env, Options options);

  // didFinishLaunchingWithOptions on the delegate, as UIApplicationMain would.
  bool launch();
  // Moves virtual time to the delayed start and waits (real time, bounded)
  // until the entry page has loaded or failed. Returns whether it loaded.
  bool startGame();

  TestEnvironment& env;
  std::shared_ptr<shell::AppDelegate> delegate;
  std::shared_ptr<platform::UIApplication> application;
  std::shared_ptr<AppScriptedGame> game;
  std::shared_ptr<AppRecordingChannel> channel;
  std::string entryPageURL;
};

}  // namespace talvor_test
