// TalvorManager: start and its retry, login, logout, messages, listener.
#include "sdk/TalvorManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/TextForm.h"
#include "platform/ui/UIApplication.h"
#include "sdk/StaticParamete.h"
#include "tests/sdk/facade/FacadeTestFixture.h"

namespace facade_test {
namespace {

using std::chrono::milliseconds;
using talvor::TalvorResultInfo;

// An accepted init and a logout both hand over exactly this map. A verified login adds a token to
// it, so the login tests spell out their expected map.
const TalvorResultInfo kSuccess = {{"status", "1"}};

class TalvorManagerTest : public FacadeTest {
 protected:
  // The texts that reach an installed error-message block (main thread only).
  std::vector<std::string> messages_;
  // The block captures the fixture and appends without a lock, so it suits tests whose messages
  // are raised on the main thread. The facade keeps the block, which makes the fixture's lifetime
  // matter to any later message.
  void installErrorMessages() {
    sdk()->logErrorMessage([this](const std::string& text) { messages_.push_back(text); });
  }
};

TEST_F(TalvorManagerTest, ManagerIsOneInstanceEvenWhenFirstCallsRace) {
  // The slots are sized before any thread starts. The vector never grows afterwards, so the
  // references captured below stay valid, and each thread writes its own slot, so no lock is
  // needed.
  std::vector<std::shared_ptr<talvor::TalvorManager>> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] { slot = talvor::TalvorManager::manager(); });
  // The joins make the slot writes visible to this thread before the comparison.
  for (auto& thread : threads) thread.join();
  for (const auto& instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(sdk(), seen[0]);
  EXPECT_FALSE(sdk()->initSuccess());
}

// Each call lacks one required block and must be dropped whole, adding one message in call order:
// init, login, login, order. Login needs both of its blocks, so either one missing gives the same
// message, and the block that was supplied is not run.
TEST_F(TalvorManagerTest, NullBlocksOnlyReachTheErrorMessageBlock) {
  installErrorMessages();
  BlockRecorder any;
  sdk()->sdkInitWithBlock(nullptr);
  sdk()->sdkLoginWithBlock(nullptr, any.block());
  sdk()->sdkLoginWithBlock(any.block(), nullptr);
  sdk()->createOrder(6.0, "gem", "G-1", "hero", 1, "r1", 1, "s1", "x", nullptr);
  // Drains the main queue first, so the checks for absence below also cover work that a call might
  // have posted for later.
  env_.runUntilIdle();

  EXPECT_EQ(messages_,
            (std::vector<std::string>{
                talvor::kTalvorInitBlockNullMessage, talvor::kTalvorLoginBlockNullMessage,
                talvor::kTalvorLoginBlockNullMessage, talvor::kTalvorOrderBlockNullMessage}));
  // No configuration, no device report, no registration, no request, no login.
  EXPECT_EQ(transport_->total(), 0u);
  EXPECT_TRUE(channel_->calls().empty());
  EXPECT_FALSE(sdk()->initBlock());
  EXPECT_FALSE(sdk()->loginBlock());
  EXPECT_FALSE(sdk()->logoutBlock());
  EXPECT_FALSE(sdk()->orderBlock());
  EXPECT_EQ(any.count(), 0u);
}

TEST_F(TalvorManagerTest, LogWithoutAnErrorMessageBlockLeavesNoTrace) {
  const auto before = env_.log().captured();
  sdk()->log("anything");
  sdk()->logErrorMessage(nullptr);  // changes nothing
  // This makes the SDK raise a message by itself. With no block installed the message goes
  // nowhere, not even to the captured log.
  sdk()->sdkInitWithBlock(nullptr);
  EXPECT_EQ(env_.log().captured(), before);
  EXPECT_FALSE(sdk()->errorMessageBlock());
}

// Pins the order of a good start: the listener is registered with the channel first, and the
// launch hook follows. The hook carries no application and no options here because no launch call
// stored any beforehand.
TEST_F(TalvorManagerTest, OkInitCallsTheLaunchHookWithoutApplicationOrOptionsThenTheBlock) {
  BlockRecorder init;
  startSdk(init);

  ASSERT_EQ(init.count(), 1u);
  EXPECT_EQ(init.calls()[0].result, kSuccess);
  EXPECT_TRUE(init.calls()[0].onMainThread);
  EXPECT_TRUE(sdk()->initSuccess());

  const auto calls = channel_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, platform::kChannelSetStartLoginListener);
  EXPECT_EQ(calls[1].operation, platform::kChannelDidFinishLaunching);
  EXPECT_EQ(calls[1].application, nullptr);
  EXPECT_EQ(calls[1].options, std::nullopt);

  // The configuration was read before the device report and the init request.
  ASSERT_EQ(transport_->countTo(kDevicePath), 1u);
  const auto requests = transport_->sentTo(kInitPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].fields.at("app_id"), "1001");
  EXPECT_EQ(requests[0].fields.at("sdk_ver"), "2.1");
  // The two points bracket the request: the first marks the attempt, the second the accepted
  // answer.
  EXPECT_EQ(transport_->points(), (std::vector<std::string>{"init", "init_success"}));
}

// The hook reaches the channel twice: once straight from the facade's launch call and once more
// when init succeeds. Both calls must carry the same arguments, which shows that the facade keeps
// them between the two.
TEST_F(TalvorManagerTest, LaunchHookArgumentsStoredByTheFacadeReachTheChannelAtInit) {
  auto application = platform::UIApplication::sharedApplication();
  const Json options = {{"UIApplicationLaunchOptionsURLKey", "zw://start"}};
  EXPECT_TRUE(sdk()->applicationDidFinishLaunchingWithOptions(application, options));
  BlockRecorder init;
  startSdk(init);

  const auto hooks = channel_->callsNamed(platform::kChannelDidFinishLaunching);
  ASSERT_EQ(hooks.size(), 2u);
  for (const auto& hook : hooks) {
    EXPECT_EQ(hook.application, application);
    EXPECT_EQ(hook.options, options);
  }
}

// Walks one refused init through its retry. The refusal starts a delay of 1000 ms, then a watcher
// of the cellular state appears. The restricted and unknown states are just logged, and the state
// that allows data sends the second request. The init block hears nothing until that request is
// accepted.
TEST_F(TalvorManagerTest, FailedInitIsRetriedOneSecondLaterThroughTheWatcher) {
  // Set before the start, so that the watcher first meets a state in which it must not send.
  // Otherwise the retry could go out at once and the steps in between could not be observed.
  cellular_->setRestrictedState(platform::CellularData::kRestricted);
  transport_->answerPath(kInitPath, R"({"code":500,"msg":"busy"})");
  BlockRecorder init;
  sdk()->sdkInitWithBlock(init.block());
  env_.runUntilIdle();
  ASSERT_EQ(transport_->countTo(kInitPath), 1u);

  // Steps to one millisecond short of the delay, then over it: 999 ms gives no watcher, 1000 ms
  // gives one.
  env_.advance(milliseconds(999));
  EXPECT_EQ(cellular_->liveWatcherCount(), 0u);
  env_.advance(milliseconds(1));
  EXPECT_EQ(cellular_->liveWatcherCount(), 1u);
  ASSERT_TRUE(waitFor([&] { return env_.log().contains(talvor::kTalvorCellularRestrictedLog); }));

  cellular_->setRestrictedState(platform::CellularData::kRestrictedStateUnknown);
  ASSERT_TRUE(waitFor([&] { return env_.log().contains(talvor::kTalvorCellularUnknownLog); }));
  // The log line can appear while the watcher is still handling the change. Waiting for idle
  // ensures that a request sent by mistake would already be counted below.
  ASSERT_TRUE(waitFor([&] { return cellular_->isIdle(); }));
  EXPECT_EQ(transport_->countTo(kInitPath), 1u);
  EXPECT_EQ(init.count(), 0u);
  EXPECT_FALSE(sdk()->initSuccess());

  // Cellular data allowed: the watcher's own thread sends the init again.
  transport_->answerPath(kInitPath, initAnswer());
  // The accepting answer is installed before this change because the change itself triggers the
  // request on another thread.
  cellular_->setRestrictedState(platform::CellularData::kNotRestricted);
  ASSERT_TRUE(waitFor([&] { return init.count() == 1; }));
  const auto requests = transport_->sentTo(kInitPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].thread, std::this_thread::get_id());
  EXPECT_EQ(init.last(), kSuccess);
  EXPECT_TRUE(sdk()->initSuccess());
  // A watcher that has sent its request is gone, so later changes of the cellular state do not
  // send init again.
  EXPECT_EQ(cellular_->liveWatcherCount(), 0u);
}

TEST_F(TalvorManagerTest, AnInitThatKeepsFailingKeepsRetryingWithoutPilingUpWatchers) {
  transport_->failPath(kInitPath);
  BlockRecorder init;
  sdk()->sdkInitWithBlock(init.block());
  env_.runUntilIdle();
  // The first request was sent by the start itself, so the retries count from 2 to 4. Each round
  // needs the previous failure to have been handled, because that failure is what schedules the
  // next delay.
  for (size_t attempt = 2; attempt <= 4; ++attempt) {
    env_.advance(milliseconds(1000));
    // Both conditions matter: the count shows that the request went out, and idle shows that the
    // watcher has finished with it. The counts after the loop would otherwise race with it.
    ASSERT_TRUE(waitFor([&] {
      return transport_->countTo(kInitPath) == attempt && cellular_->isIdle();
    })) << attempt;
    env_.runUntilIdle();  // the failure arrives
  }
  EXPECT_EQ(cellular_->liveWatcherCount(), 0u);
  EXPECT_EQ(init.count(), 0u);
}

// Three init requests come from two starts: the refused one, the second start's accepted one, and
// the first start's retry. The facade holds one init block, so the retry reports to the second
// block, and the first is never called.
TEST_F(TalvorManagerTest, ASecondStartRunsEveryStepAgainAndOnlyTheNewestBlockHearsOfIt) {
  transport_->answerPath(kInitPath, R"({"code":0})");
  BlockRecorder first, second;
  sdk()->sdkInitWithBlock(first.block());
  env_.runUntilIdle();  // refused: a retry is due in 1 s

  transport_->answerPath(kInitPath, initAnswer());
  // Rewriting the file between the starts shows that the configuration is read again rather than
  // kept from the first start.
  writeParameterFile(Json{{"appID", "2002"}});
  sdk()->sdkInitWithBlock(second.block());
  ASSERT_TRUE(waitFor([&] { return second.count() == 1; }));
  EXPECT_EQ(talvor::StaticParamete::manager()->appID(), "2002");
  EXPECT_EQ(transport_->countTo(kDevicePath), 2u);
  EXPECT_EQ(channel_->callsNamed(platform::kChannelSetStartLoginListener).size(), 2u);

  // The first start's retry still runs, and its ok answer repeats the end of the start.
  env_.advance(milliseconds(1000));
  ASSERT_TRUE(waitFor([&] { return second.count() == 2; }));
  EXPECT_EQ(transport_->countTo(kInitPath), 3u);
  EXPECT_EQ(first.count(), 0u);
  // The launch hook follows each accepted answer, so the second start and the retry give two
  // calls. Listener registration belongs to the start itself.
  EXPECT_EQ(channel_->callsNamed(platform::kChannelDidFinishLaunching).size(), 2u);
}

TEST_F(TalvorManagerTest, LoginBeforeAnyStoredVerificationURLFailsOnTheChannelThread) {
  BlockRecorder init, login, logout;
  sdk()->sdkInitWithBlock(init.block());  // no answer yet
  // Nothing serves the main queue between these two calls, so the init answer has had no chance to
  // store the verification address.
  sdk()->sdkLoginWithBlock(login.block(), logout.block());
  ASSERT_TRUE(waitFor([&] { return login.count() == 1; }));

  EXPECT_EQ(login.last(), (TalvorResultInfo{{"status", "0"}, {"error", "请先初始化"}}));
  EXPECT_FALSE(login.calls()[0].onMainThread);
  EXPECT_EQ(transport_->countTo(kLoginPath), 0u);
  // The channel login was started once even though no verification request followed. The missing
  // address is found after the channel has been asked, not before.
  EXPECT_EQ(channel_->callsNamed(platform::kChannelLightLoginStart).size(), 1u);
}

// The channel's account is rewritten for the server: a numeric user id 42 is sent as the text
// "42", and a missing token is sent as the text "(null)" instead of being left out. The login
// block gets the server's token, not the channel's.
TEST_F(TalvorManagerTest, ChannelLoginIsVerifiedAndTheTokenReachesTheLoginBlock) {
  const struct {
    const char* name;
    Json channelAccount;
    Json loginData;  // what the verification request carries
  } cases[] = {
      {"token and user id",
       {{"token", "ch-1"}, {"super_user_id", 42}},
       {{"token", "ch-1"}, {"super_user_id", "42"}}},
      {"no token", {{"super_user_id", "7"}}, {{"token", "(null)"}, {"super_user_id", "7"}}},
  };
  BlockRecorder init;
  startSdk(init);
  transport_->answerPath(kLoginPath,
                         R"({"code":200,"data":{"access_token":"AT-9","uinfo":"coded"}})");
  // The transport keeps the requests of earlier cases, so n is the total expected so far and
  // back() is the current case's request.
  size_t n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ++n;
    platform::SimulatedChannelSettings settings;
    settings.loginInfo = tc.channelAccount;
    channel_->setSettings(settings);
    BlockRecorder login, logout;
    sdk()->sdkLoginWithBlock(login.block(), logout.block());
    ASSERT_TRUE(waitFor([&] { return login.count() == 1; }));

    EXPECT_EQ(login.last(), (TalvorResultInfo{{"status", "1"}, {"token", "AT-9"}}));
    EXPECT_TRUE(login.calls()[0].onMainThread);  // the server's answer comes on the main queue
    const auto requests = transport_->sentTo(kLoginPath);
    ASSERT_EQ(requests.size(), n);
    // The field holds JSON text. Parsing it compares the content without depending on key order or
    // spacing.
    auto sent = platform::readJson(requests.back().fields.at("cch_login_data"));
    ASSERT_TRUE(sent.value);
    EXPECT_EQ(*sent.value, tc.loginData);
    EXPECT_NE(requests.back().thread, std::this_thread::get_id());
    // The token is also stored, which is what a later logout has to delete.
    EXPECT_EQ(talvor::VXTools::readLoginAccesstoken(), "AT-9");
  }
}

TEST_F(TalvorManagerTest, RefusedVerificationHandsTheServerMessageToTheLoginBlock) {
  BlockRecorder init, login, logout;
  startSdk(init);
  transport_->answerPath(kLoginPath, R"({"code":401,"msg":"token expired"})");
  sdk()->sdkLoginWithBlock(login.block(), logout.block());
  ASSERT_TRUE(waitFor([&] { return login.count() == 1; }));
  EXPECT_EQ(login.last(), (TalvorResultInfo{{"status", "0"}, {"error", "token expired"}}));
  // A refused verification stores no token.
  EXPECT_EQ(talvor::VXTools::readLoginAccesstoken(), std::nullopt);
}

TEST_F(TalvorManagerTest, LogoutStartedInsideTheChannelBeforeAnyLoginStillDeletesTheLogin) {
  storeLogin();
  BlockRecorder init;
  sdk()->sdkInitWithBlock(init.block());  // registers the listener
  channel_->startLogout();
  // No logout block has been set at this point, so the test waits for the channel's event to be
  // delivered instead of for a block call.
  ASSERT_TRUE(waitForDelivered(platform::kChannelLogOutCallBack, 1));
  EXPECT_EQ(talvor::VXTools::readLoginAccesstoken(), std::nullopt);
  EXPECT_EQ(env_.env().get<platform::UserDefaults>().objectForKey(talvor::kTalvorUserInfoKey),
            std::nullopt);
}

TEST_F(TalvorManagerTest, EveryChannelLogoutDeletesTheLoginThenCallsTheLogoutBlock) {
  BlockRecorder init, login, logout;
  startSdk(init);
  // A silent channel leaves the login unanswered. The login block's count can then stay at 0,
  // which shows that a logout does not report through it.
  channel_->setSettings({.loginSilent = true});
  sdk()->sdkLoginWithBlock(login.block(), logout.block());
  // The silent channel never yields a token, so one is stored by hand. Without it the later check
  // for a deleted token would prove nothing.
  storeLogin();

  // Asked for by the game, and started by the player inside the channel.
  sdk()->sdkLogout();
  ASSERT_TRUE(waitFor([&] { return logout.count() == 1; }));
  EXPECT_EQ(logout.last(), kSuccess);
  EXPECT_FALSE(logout.calls()[0].onMainThread);
  EXPECT_EQ(talvor::VXTools::readLoginAccesstoken(), std::nullopt);
  EXPECT_EQ(channel_->callsNamed(platform::kChannelLogout).size(), 1u);

  channel_->startLogout();
  ASSERT_TRUE(waitFor([&] { return logout.count() == 2; }));
  EXPECT_EQ(login.count(), 0u);
}

// A login with one null block is refused as a whole: it adds one message, does not start the
// channel again and replaces neither stored block. The earlier logout block therefore still
// receives the channel's logout.
TEST_F(TalvorManagerTest, LoginWithOneNullBlockKeepsTheEarlierBlocks) {
  installErrorMessages();
  BlockRecorder init, login, logout, later;
  startSdk(init);
  channel_->setSettings({.loginSilent = true});
  sdk()->sdkLoginWithBlock(login.block(), logout.block());
  sdk()->sdkLoginWithBlock(later.block(), nullptr);
  EXPECT_EQ(messages_, std::vector<std::string>{talvor::kTalvorLoginBlockNullMessage});
  EXPECT_EQ(channel_->callsNamed(platform::kChannelLightLoginStart).size(), 1u);

  channel_->startLogout();
  ASSERT_TRUE(waitFor([&] { return logout.count() == 1; }));
  EXPECT_EQ(later.count(), 0u);
}

TEST_F(TalvorManagerTest, ChannelInitAndLoginFailuresAreReportedThenHandedToTheirBlocks) {
  BlockRecorder init, login, logout;
  startSdk(init);
  channel_->setSettings({.loginSilent = true});
  sdk()->sdkLoginWithBlock(login.block(), logout.block());

  // The failures are passed to the facade directly, as the channel would. The init block has
  // already run once for the good start and now runs again with the failure.
  sdk()->channelInitFail("channel down");
  sdk()->channelLoginFail(std::nullopt);
  EXPECT_EQ(init.last(), (TalvorResultInfo{{"status", "0"}, {"error", "channel down"}}));
  // A missing error text becomes "(null)" both in the block's map and in the report sent to the
  // server.
  EXPECT_EQ(login.last(), (TalvorResultInfo{{"status", "0"}, {"error", "(null)"}}));
  const auto reports = transport_->sentTo(kExceptionPath);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].fields.at("action"), "error_init");
  EXPECT_EQ(reports[0].fields.at("error_msg"), "channel down");
  EXPECT_EQ(reports[1].fields.at("action"), "error_login");
  EXPECT_EQ(reports[1].fields.at("error_msg"), "(null)");
}

// A listener whose willingness to take the recharge call is chosen at construction. The call
// arrives on a channel thread while the test reads on its own, hence the mutex.
class RechargeListener : public talvor::TalvorManagerDelegate {
 public:
  explicit RechargeListener(bool responds) : responds_(responds) {}
  bool respondsToZwRechargeCallBack() const override { return responds_; }
  void zwRechargeCallBack(const std::optional<std::string>& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
    onMainThread = platform::mainQueue().isMainThread();
  }
  std::mutex mutex;
  std::vector<std::optional<std::string>> texts;
  // Starts as true, so finding false later proves that a call came in on a thread other than the
  // main one.
  bool onMainThread = true;

 private:
  const bool responds_;
};

TEST_F(TalvorManagerTest, RechargeReachesOnlyAListenerThatAnswersItAndIsHeldWeakly) {
  BlockRecorder init;
  sdk()->sdkInitWithBlock(init.block());
  auto silent = std::make_shared<RechargeListener>(false);
  auto answering = std::make_shared<RechargeListener>(true);

  sdk()->addManagerDelegateWithListener(silent);
  channel_->startRecharge("r-1");
  // Waiting for delivery gives the empty list below its meaning: the event did arrive and was
  // withheld from this listener.
  ASSERT_TRUE(waitForDelivered(platform::kChannelRechargeCallBack, 1));
  EXPECT_TRUE(silent->texts.empty());

  sdk()->addManagerDelegateWithListener(answering);
  channel_->startRecharge("r-2");
  ASSERT_TRUE(waitForDelivered(platform::kChannelRechargeCallBack, 2));
  {
    std::lock_guard<std::mutex> lock(answering->mutex);
    EXPECT_EQ(answering->texts, std::vector<std::optional<std::string>>{"r-2"});
    EXPECT_FALSE(answering->onMainThread);
  }

  std::weak_ptr<RechargeListener> weak = answering;
  // Drops the test's only strong reference. If the facade held one too, the listener would not
  // expire here.
  answering.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(sdk()->managerDelegate(), nullptr);
  // The silent listener is still alive, so the null result below comes from setting nullptr and
  // not from expiry.
  sdk()->addManagerDelegateWithListener(silent);
  sdk()->addManagerDelegateWithListener(nullptr);
  EXPECT_EQ(sdk()->managerDelegate(), nullptr);
}

}  // namespace
}  // namespace facade_test
