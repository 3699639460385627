// File: AppTestSupport.h
//
// What the shell's tests share: a scripted game that records every text it
// receives (and on which thread), a channel SDK that records the forwards it
// gets, an HTTP transport that answers by URL path, and AppHarness, which
// installs a bundle (with its SDK configuration file), a device, user
// defaults, a file keychain, the transport, a channel (the recording one or
// the simulated one), the cellular-data watcher and a file entry page into
// the test's environment and makes the AppDelegate.
//
//   class AppDelegateTest : public ::testing::Test {
//    protected:
//     talvor_test::TestEnvironment env_;
//     talvor_test::AppHarness app_{env_};
//   };
//   ASSERT_TRUE(app_.launch());
//   app_.startGame();  // 0.5 s on, entry page loaded
//   app_.startSdk();   // the init answer arrives; the proxy is the listener
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "platform/channel/NQLCoreEntity.h"
#include "platform/channel/SimulatedChannel.h"
#include "platform/core/Json.h"
#include "platform/device/CellularData.h"
#include "platform/egret/GameScript.h"
#include "platform/net/HttpTransport.h"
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

// The SDK's servers as the harness's transport sees them.
inline constexpr const char* kAppTestSdkBase = "https://sdk.test";
inline constexpr const char* kAppTestCollectBase = "https://collect.test";
inline constexpr const char* kAppTestOrderURL = "https://sdk.test/sdk/v1/order/_create";
inline constexpr const char* kAppTestLoginURL = "https://sdk.test/sdk/v1/user/_login";
inline constexpr const char* kAppTestInitPath = "/sdk/v1/init/_do";
inline constexpr const char* kAppTestOrderPath = "/sdk/v1/order/_create";
inline constexpr const char* kAppTestLoginPath = "/sdk/v1/user/_login";
inline constexpr const char* kAppTestRolePath = "/v2/Game/roleActionCl";
inline constexpr const char* kAppTestAppKey = "Qx7Lm2Rt9Vb4Nc8";

// Records every request; answers those whose URL ends in a path that has a
// rule, from a main-queue task (never inside send()). The others wait for a
// rule for their path.
// Device, run-log, exception and role reports are answered as accepted.
class AppFakeTransport : public platform::HttpTransport {
 public:
  struct Sent {
    platform::HttpRequest request;
    std::map<std::string, std::string> fields;  // the form body, "%2B" read as "+"
  };

  AppFakeTransport();
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override;

  // Standing rules, replacing an earlier one for the same path; requests
  // waiting for the path are answered too.
  void answerPath(const std::string& suffix, const std::string& body);
  void failPath(const std::string& suffix);
  std::vector<Sent> sentTo(const std::string& suffix) const;
  std::vector<Sent> sent() const;

 private:
  struct Answer {
    std::optional<platform::HttpResponse> response;
    std::optional<platform::HttpError> error;
  };
  void setRule(const std::string& suffix, Answer answer);

  mutable std::mutex mutex_;
  std::vector<Sent> sent_;               // guarded by mutex_
  std::map<std::string, Answer> rules_;  // guarded by mutex_
  // URL and completion of requests without a rule yet.
  std::vector<std::pair<std::string, platform::HttpCompletion>> waiting_;  // guarded by mutex_
};

// A fixed advertising identifier, so "cost time : %@" can be checked.
inline constexpr const char* kAppTestIDFA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

class AppHarness {
 public:
  struct Options {
    // Merged over the defaults: GameURL = a file entry page in the scratch folder.
    platform::Json settings = platform::Json::object();
    // Merged over the defaults: IDFA = kAppTestIDFA, languages ["en-GB"],
    // country "US"; it also sets the simulated channel's outcomes.
    platform::Json profile = platform::Json::object();
    // The simulated channel (login, logout, payment on its own thread) in
    // place of the recording one.
    bool simulatedChannel = false;
  };

  explicit AppHarness(TestEnvironment& env) : AppHarness(env, Options{}) {}
  AppHarness(TestEnvironment& env, Options options);
  // Stops the channel's and the watcher's threads.
  ~AppHarness();

  // didFinishLaunchingWithOptions on the delegate, as UIApplicationMain would.
  bool launch();
  // Moves virtual time to the delayed start and waits (real time, bounded)
  // until the entry page has loaded or failed. Returns whether it loaded.
  bool startGame();
  // After launch(): answers the init request (order and login URLs of
  // kAppTestSdkBase) and waits until the proxy is the facade's listener.
  bool startSdk();
  // Answers the login verification with `accessToken` from now on.
  void answerLogins(const std::string& accessToken);
  // Sends `text` over "callNative" and serves the main queue until the
  // dispatcher has handled it.
  void sendAndDispatch(const std::string& text);
  // Serves the main queue in short slices until `done` holds (bounded);
  // for work that the channel does on its own thread.
  bool waitFor(const std::function<bool()>& done);
  // The "callJS" replies the game has received, parsed, oldest first.
  std::vector<platform::Json> replies() const { return game->receivedOn("callJS"); }

  TestEnvironment& env;
  std::shared_ptr<shell::AppDelegate> delegate;
  std::shared_ptr<platform::UIApplication> application;
  std::shared_ptr<AppScriptedGame> game;
  std::shared_ptr<AppRecordingChannel> channel;           // unless simulatedChannel
  std::shared_ptr<platform::SimulatedChannel> simulated;  // with simulatedChannel
  std::shared_ptr<AppFakeTransport> transport;
  std::shared_ptr<platform::CellularData> cellular;
  std::string entryPageURL;
};

}  // namespace talvor_test
