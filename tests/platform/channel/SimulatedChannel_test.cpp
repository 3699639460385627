/*
 * Drives a simulated login and payment channel and compares two records: the callbacks its
 * listener received, with their threads, and the calls the channel noted with their arguments.
 * Profile JSON chooses how the channel answers. Calls go in on the test's thread and answers come
 * back on another, so tests wait for the expected callbacks and an idle channel before they read
 * either result. The later tests cover lifetime: a listener that has gone, calls after a stop, and
 * a stop from inside a callback.
 */
#include "platform/channel/SimulatedChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChannelWait.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::Json;
using platform::SimulatedChannel;
using platform::SimulatedChannelSettings;

// Records every callback with the thread it came on.
class RecordingListener : public platform::NQLCoreEntityDelegate {
 public:
  // A callback fills either info or text, according to its signature; the other is left empty.
  struct Callback {
    std::string name;
    Json info;
    std::optional<std::string> text;
    std::thread::id thread;
  };

  void zwnq_LightGetChannelLoginCallBack(const Json& info) override { add("login", info, {}); }
  void getUpdateRoleCallBack(const Json& info) override { add("role", info, {}); }
  void canEnterListenCallBack(const std::optional<std::string>& result) override {
    add("canEnter", {}, result);
  }
  void getPaySuccessCallBack(const Json& info) override { add("paySuccess", info, {}); }
  void getPayFailCallBack(const Json& info) override { add("payFail", info, {}); }
  void logOutCallBack(const std::optional<std::string>& text) override { add("logout", {}, text); }
  void rechargeCallBack(const std::optional<std::string>& text) override {
    add("recharge", {}, text);
  }

  // A copy, because the channel's thread may still be adding entries.
  std::vector<Callback> callbacks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_.size();
  }

 private:
  // Runs inside the callback itself, so the thread id taken here is that of the thread the channel
  // called on.
  void add(std::string name, Json info, std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.push_back(
        {std::move(name), std::move(info), std::move(text), std::this_thread::get_id()});
  }

  mutable std::mutex mutex_;
  std::vector<Callback> callbacks_;
};

class SimulatedChannelTest : public ::testing::Test {
 protected:
  // Ends the channel's work before the members go. Tests that keep their channel in a local
  // variable leave channel_ null.
  ~SimulatedChannelTest() override {
    if (channel_) channel_->stop();
  }

  // A channel from `profile`, listened to by listener_.
  void makeChannel(const Json& profile) {
    // Replaces any earlier channel, so a test that calls this repeatedly stops the old one first.
    // Registering the listener is itself a recorded call and comes first in calls().
    channel_ = std::make_shared<SimulatedChannel>(profile);
    channel_->zwnq_setStartLoginListener(listener_);
  }

  // Waits until `n` callbacks have reached the listener and the channel is idle.
  bool waitForCallbacks(size_t n) {
    // Idle is required as well as the count: a surplus callback has then arrived too, and the
    // tests' exact size checks can see it.
    return talvor_test::waitForChannel(
        env_, [&] { return listener_->count() >= n && channel_->isIdle(); });
  }

  talvor_test::TestEnvironment env_;
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::shared_ptr<SimulatedChannel> channel_;
};

TEST_F(SimulatedChannelTest, LoginAnswersOnItsOwnThreadWithTheProfileAccount) {
  // The user id is a number here and must come back as one, not as the text "42".
  makeChannel({{"ChannelLoginToken", "tok-1"}, {"ChannelSuperUserId", 42}});
  channel_->zwnq_lightLoginStart();
  ASSERT_TRUE(waitForCallbacks(1));

  const auto callbacks = listener_->callbacks();
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].name, "login");
  EXPECT_EQ(callbacks[0].info, (Json{{"token", "tok-1"}, {"super_user_id", 42}}));
  EXPECT_NE(callbacks[0].thread, std::this_thread::get_id());
  EXPECT_EQ(channel_->deliveredCount(platform::kChannelLoginCallBack), 1u);
  EXPECT_EQ(channel_->callsNamed(platform::kChannelLightLoginStart).size(), 1u);
}

TEST_F(SimulatedChannelTest, SilentLoginNeverAnswers) {
  makeChannel({{"ChannelLoginSilent", true}});
  channel_->zwnq_lightLoginStart();
  channel_->startRecharge("after");  // a later callback proves the queue has moved on
  ASSERT_TRUE(waitForCallbacks(1));
  const auto callbacks = listener_->callbacks();
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].name, "recharge");
}

TEST_F(SimulatedChannelTest, PaymentOutcomesFollowTheSettings) {
  // The channel has to read game_order_sn out of this text: "G-7" returns as cpOrder in the
  // result.
  const std::string order = R"({"game_order_sn" : "G-7", "money" : "6"})";
  // A fixed number takes the place of the order's own, so 12345 is reported and not "G-7". With
  // ChannelPayFailNoCpOrder the key is absent altogether, which leaves an empty object.
  const struct {
    const char* name;
    Json profile;
    const char* callback;
    Json info;
  } cases[] = {
      {"success by default", Json::object(), "paySuccess", {{"cpOrder", "G-7"}}},
      {"fail with the order's number",
       {{"ChannelPayResult", "fail"}},
       "payFail",
       {{"cpOrder", "G-7"}}},
      {"fail with a fixed number",
       {{"ChannelPayResult", "fail"}, {"ChannelPayFailCpOrder", 12345}},
       "payFail",
       {{"cpOrder", 12345}}},
      {"fail without a number",
       {{"ChannelPayResult", "fail"}, {"ChannelPayFailNoCpOrder", true}},
       "payFail",
       Json::object()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new listener for each case starts the count at zero again. It must exist before
    // makeChannel, which registers whatever listener_ holds.
    listener_ = std::make_shared<RecordingListener>();
    makeChannel(tc.profile);
    channel_->zwnq_superOrder(order);
    ASSERT_TRUE(waitForCallbacks(1));
    const auto callbacks = listener_->callbacks();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].name, tc.callback);
    EXPECT_EQ(callbacks[0].info, tc.info);
    const auto orders = channel_->callsNamed(platform::kChannelSuperOrder);
    ASSERT_EQ(orders.size(), 1u);
    // The order is recorded as the exact text passed in, spaces included, not as re-written JSON.
    EXPECT_EQ(orders[0].text, order);
    // The fixture's destructor only reaches the last channel, so each case stops its own.
    channel_->stop();
  }
}

TEST_F(SimulatedChannelTest, PaymentResultNoneReportsNothingUntilTold) {
  makeChannel({{"ChannelPayResult", "none"}});
  channel_->zwnq_superOrder("{}");
  // The single callback must be this one: had the order produced a result of its own, there would
  // be two.
  channel_->reportPayFail({{"cpOrder", "late"}});
  ASSERT_TRUE(waitForCallbacks(1));
  const auto callbacks = listener_->callbacks();
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].name, "payFail");
  EXPECT_EQ(callbacks[0].info, (Json{{"cpOrder", "late"}}));
}

TEST_F(SimulatedChannelTest, AnswersLogoutsRoleUpdatesAndServerEntry) {
  makeChannel({{"ChannelCanEnterAnswer", "0"}});
  channel_->zwnq_logout();
  // A logout that starts within the channel, as opposed to the requested one above. Both reach the
  // listener through the same callback.
  channel_->startLogout();
  channel_->zwnq_superRoleUpdate("{}");
  channel_->zwnq_canEnterGameWithServiceID("s1", std::nullopt);
  ASSERT_TRUE(waitForCallbacks(4));
  // The checks by index rely on answers arriving in the order of the calls.
  const auto callbacks = listener_->callbacks();
  ASSERT_EQ(callbacks.size(), 4u);
  EXPECT_EQ(callbacks[0].name, "logout");
  EXPECT_EQ(callbacks[1].name, "logout");
  EXPECT_EQ(callbacks[2].name, "role");
  EXPECT_EQ(callbacks[3].name, "canEnter");
  EXPECT_EQ(callbacks[3].text, "0");
  for (const auto& callback : callbacks) EXPECT_NE(callback.thread, std::this_thread::get_id());

  // Only the logout that was asked for is a call; the other began inside.
  EXPECT_EQ(channel_->callsNamed(platform::kChannelLogout).size(), 1u);
  const auto entry = channel_->callsNamed(platform::kChannelCanEnterGame);
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_EQ(entry[0].text, "s1");
  // The absent second argument is kept as absent, not turned into an empty text.
  EXPECT_EQ(entry[0].text2, std::nullopt);
}

TEST_F(SimulatedChannelTest, RecordsHooksShopsAndLifecycleWithTheirArguments) {
  makeChannel({{"ChannelOpenURLAnswer", true}});
  EXPECT_TRUE(channel_->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt));
  EXPECT_TRUE(channel_->applicationOpenURL(nullptr, "zw://pay?x=1", {{"k", "v"}}));
  channel_->applicationDidBecomeActive(nullptr);
  channel_->applicationWillEnterForeground(nullptr);
  channel_->applicationDidEnterBackground(nullptr);
  channel_->zwnq_openGmShop();
  channel_->zwnq_openResourceStore();
  channel_->zwnq_openSuperDiscount();

  // Read without waiting: a call must be on record by the time it returns.
  const auto calls = channel_->calls();
  // The first entry comes from makeChannel, so the test's own calls start at index 1: launching is
  // calls[1] and the URL is calls[2].
  const std::vector<std::string> expected = {platform::kChannelSetStartLoginListener,
                                             platform::kChannelDidFinishLaunching,
                                             platform::kChannelOpenURL,
                                             platform::kChannelDidBecomeActive,
                                             platform::kChannelWillEnterForeground,
                                             platform::kChannelDidEnterBackground,
                                             platform::kChannelOpenGmShop,
                                             platform::kChannelOpenResourceStore,
                                             platform::kChannelOpenSuperDiscount};
  // Stops the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].operation, expected[i]);
    EXPECT_TRUE(calls[i].onMainThread);
  }
  EXPECT_EQ(calls[1].application, nullptr);
  EXPECT_EQ(calls[1].options, std::nullopt);
  EXPECT_EQ(calls[2].text, "zw://pay?x=1");
  EXPECT_EQ(calls[2].options, (Json{{"k", "v"}}));

  // Settings can be replaced on a running channel. The same hook that answered true above now
  // gives the default answer, false.
  channel_->setSettings(SimulatedChannelSettings{});
  EXPECT_FALSE(channel_->applicationOpenURL(nullptr, "https://x", Json::object()));
}

TEST_F(SimulatedChannelTest, HoldsItsListenerWeakly) {
  makeChannel(Json::object());
  std::weak_ptr<RecordingListener> weak = listener_;
  // Drops the only strong reference the test has; the object can only expire if the channel holds
  // none.
  listener_.reset();
  EXPECT_TRUE(weak.expired());
  channel_->zwnq_lightLoginStart();
  // waitForCallbacks cannot be used here, as it reads through listener_, which is now null.
  ASSERT_TRUE(talvor_test::waitForChannel(env_, [&] { return channel_->isIdle(); }));
  // The login was still processed, but an answer with no listener left to take it does not count
  // as delivered.
  EXPECT_EQ(channel_->deliveredCount(platform::kChannelLoginCallBack), 0u);
}

TEST_F(SimulatedChannelTest, StopDropsWhatIsQueuedAndRecordsLaterCalls) {
  makeChannel(Json::object());
  channel_->stop();
  // After a stop the call is still recorded, yet nothing is queued for it: the channel is idle at
  // once, without a wait.
  channel_->zwnq_lightLoginStart();
  channel_->stop();  // idempotent
  EXPECT_TRUE(channel_->isIdle());
  EXPECT_EQ(listener_->count(), 0u);
  EXPECT_EQ(channel_->callsNamed(platform::kChannelLightLoginStart).size(), 1u);
}

// The channel may be stopped, and even released, from inside one of its
// own callbacks without joining itself.
class StoppingListener : public RecordingListener {
 public:
  // A strong reference. It makes no cycle, because the channel refers to its listener only weakly.
  std::shared_ptr<SimulatedChannel> channel;
  // Set on the channel's thread and polled by the test's thread, hence atomic.
  std::atomic<bool> returned{false};
  // Records the callback first, then stops and lets go of the channel on the channel's own thread.
  // The flag is set last, so it turns true only if both steps came back.
  void logOutCallBack(const std::optional<std::string>& text) override {
    RecordingListener::logOutCallBack(text);
    channel->stop();
    channel.reset();
    returned = true;
  }
};

TEST_F(SimulatedChannelTest, StopFromItsOwnCallbackDoesNotJoinItself) {
  // Local objects instead of the fixture's, so that the fixture's destructor holds no reference
  // and does not stop the channel a second time.
  auto listener = std::make_shared<StoppingListener>();
  auto channel = std::make_shared<SimulatedChannel>(Json::object());
  listener->channel = channel;
  channel->zwnq_setStartLoginListener(listener);
  channel->startLogout();
  channel.reset();  // the listener holds the last reference
  ASSERT_TRUE(talvor_test::waitForChannel(env_, [&] { return listener->returned.load(); }));
  EXPECT_EQ(listener->count(), 1u);
}

TEST(SimulatedChannelSettingsTest, ProfileKeysOfTheWrongKindKeepTheDefaults) {
  // An array for a text, a text and a number for booleans, a number for a text, and for the
  // payment result a text that names no known outcome. Each entry falls back on its own, without
  // an error.
  const SimulatedChannelSettings settings =
      SimulatedChannelSettings::fromProfile({{"ChannelLoginToken", Json::array()},
                                             {"ChannelLoginSilent", "yes"},
                                             {"ChannelPayResult", "maybe"},
                                             {"ChannelOpenURLAnswer", 1},
                                             {"ChannelCanEnterAnswer", 1}});
  const SimulatedChannelSettings defaults;
  EXPECT_EQ(settings.loginInfo, defaults.loginInfo);
  EXPECT_FALSE(settings.loginSilent);
  EXPECT_EQ(settings.payResult, SimulatedChannelSettings::PayResult::kSuccess);
  EXPECT_FALSE(settings.openURLAnswer);
  EXPECT_EQ(settings.canEnterAnswer, "1");
}

}  // namespace
