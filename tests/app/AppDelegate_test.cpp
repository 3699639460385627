// The shell's start-up, cover, delayed start and lifecycle forwarding.
#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/QZASDKVRNOProxy.h"
#include "app/QZCleverViewController.h"
#include "platform/egret/EgretNativeIOS.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIPresenter.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "tests/support/AppTestSupport.h"

namespace {

using namespace std::chrono_literals;
using talvor_test::AppHarness;

// The harness is built from the environment, so `env_` has to be declared first; members are
// constructed in that order and destroyed in reverse.
class AppDelegateTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
  AppHarness app_{env_};

  std::vector<std::string> events() const { return platform::UIPresenter::current().events(); }
  bool startEventSeen() const {
    for (const auto& event : events()) {
      // Tests for a prefix, since the event's text goes on with the URL that was started.
      if (event.rfind("EgretNativeIOS.startGame", 0) == 0) return true;
    }
    return false;
  }
};

// Compares the entire event list, so an extra, missing or swapped step fails as well. Inserting a
// step into the start-up means adding it here at the same position.
TEST_F(AppDelegateTest, LaunchRunsTheStartUpSequenceInOrder) {
  ASSERT_TRUE(app_.launch());

  const std::vector<std::string> expected = {
      "UIWindow.init",  // 1. the shell's window
      "EgretNativeIOS.init",
      "EgretNativeIOS.createEAGLView",
      "EgretNativeIOS.initWithViewController",
      "UIWindow.init",  // the runtime's own window, made key with its controller
      "UIWindow.setRootViewController",
      "UIWindow.makeKeyAndVisible",
      "UIWindow.addSubview EAGLView",
      "UIWindow.setRootViewController",   // 6. the shell's root controller
      "UIWindow.addSubview UIView",       // 7. the container...
      "UIWindow.removeSubview EAGLView",  // ...takes the runtime's view from its window
      "UIWindow.makeKeyAndVisible",       // 8.
      "EgretNativeIOS.setExternalInterface callNative",
      "EgretNativeIOS.setExternalInterface @onState",
      "EgretNativeIOS.setExternalInterface @onError",
      "EgretNativeIOS.setExternalInterface @onJSError",
      "EgretNativeIOS.setExternalInterface @egretGameStarted",
      "UIApplication.setIdleTimerDisabled YES",
      "UIWindow.addSubview UIImageView",  // 12. the cover
  };
  EXPECT_EQ(events(), expected);

  // The settings, and the two the shell leaves at the launcher's defaults.
  auto config = app_.delegate->marriage()->config();
  // Both the values the shell sets and the ones it leaves alone are pinned, so a changed launcher
  // default shows up here too.
  EXPECT_FALSE(config->showFPS);
  EXPECT_TRUE(config->disableNativeRender);
  EXPECT_TRUE(config->enableGLBatch);
  EXPECT_EQ(config->loadingTimeout, 10u);
  EXPECT_FALSE(config->clearCache);
  EXPECT_TRUE(config->useCutout);
  EXPECT_EQ(config->preloadPath, "/egretGame/preload/");
  EXPECT_EQ(config->fpsLogTime, 30);
  EXPECT_FALSE(config->transparentGameView);

  // The view tree: window > [container > [runtime view], cover]; the
  // runtime's window is left empty, and the shell's window is key.
  auto window = app_.delegate->window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->frame(), platform::UIScreen::mainScreen()->bounds());
  // Subviews are listed from back to front: the container is at 0 and the cover, added last, lies
  // above it at 1. The assertion guards the indexing that follows.
  ASSERT_EQ(window->subviews().size(), 2u);
  auto container = window->subviews()[0];
  EXPECT_EQ(window->subviews()[1], app_.delegate->macroelementView());
  auto clever = app_.delegate->rootViewController();
  ASSERT_TRUE(clever);
  EXPECT_EQ(app_.delegate->marriage()->getRootViewController(), clever);
  ASSERT_EQ(container->subviews().size(), 1u);
  // Two controllers are involved: the runtime's controller owns the inner view, while the window's
  // root controller owns the container around it.
  EXPECT_EQ(container->subviews()[0], clever->view());
  EXPECT_EQ(window->rootViewController()->view(), container);
  EXPECT_TRUE(app_.delegate->marriage()->runtimeWindow()->subviews().empty());
  EXPECT_FALSE(app_.delegate->marriage()->runtimeWindow()->isKeyWindow());

  // The proxy got the shell's root controller and the delegate.
  auto proxy = app_.delegate->proxy();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->viewController(), window->rootViewController());
  EXPECT_EQ(proxy->delegate(), app_.delegate);
  EXPECT_EQ(proxy->gameUrl(), app_.entryPageURL);
  EXPECT_EQ(proxy->gameName(), "Talvor Test");
  EXPECT_FALSE(proxy->isLogining());
  EXPECT_TRUE(env_.log().contains("**** init ****"));

  EXPECT_TRUE(app_.application->isIdleTimerDisabled());
  EXPECT_TRUE(app_.application->isStatusBarHidden());
  // Launching only schedules the start, and no time has passed on the test clock yet.
  EXPECT_FALSE(app_.delegate->marriage()->isGameStarted());
}

// Uses no fixture because the refusal has to be in the options before the harness is built.
TEST(AppDelegateRefusedTest, RefusedBindingShowsRegistersAndStartsNothing) {
  talvor_test::TestEnvironment env;
  AppHarness::Options options;
  options.profile = {{"RefuseViewController", true}};
  AppHarness app(env, options);

  EXPECT_FALSE(app.launch());
  // Ten times the half-second start delay, so a start that had been scheduled in spite of the
  // refusal would have happened by now.
  env.advance(5s);

  EXPECT_FALSE(app.delegate->proxy());
  EXPECT_FALSE(app.delegate->macroelementView());
  EXPECT_FALSE(app.delegate->isLanguahViewShow());
  EXPECT_FALSE(app.delegate->window()->isVisible());
  EXPECT_FALSE(app.application->keyWindow());
  EXPECT_FALSE(app.application->isIdleTimerDisabled());
  EXPECT_FALSE(app.delegate->marriage()->isGameStarted());
  // Looks through the events for registrations and starts by name, so the window events of the
  // attempted launch do not matter.
  for (const auto& event : platform::UIPresenter::current().events()) {
    EXPECT_EQ(event.find("setExternalInterface"), std::string::npos) << event;
    EXPECT_EQ(event.find("startGame"), std::string::npos) << event;
  }
  EXPECT_TRUE(env.log().captured().empty());  // not even "**** init ****"
}

TEST_F(AppDelegateTest, CoverIsDarkGreyFullScreenOnTopAndShownOnce) {
  ASSERT_TRUE(app_.launch());
  auto cover = app_.delegate->macroelementView();
  ASSERT_TRUE(cover);
  EXPECT_TRUE(app_.delegate->isLanguahViewShow());
  // The components are 49/256 and 53/256, which binary floating point holds exactly, so comparing
  // for equality is sound.
  EXPECT_EQ(cover->backgroundColor(),
            platform::UIColor::colorWithRed(0.19140625, 0.19140625, 0.20703125, 1.0));
  EXPECT_EQ(cover->frame(), platform::UIScreen::mainScreen()->bounds());
  EXPECT_FALSE(cover->image());
  // The last subview is the topmost one.
  EXPECT_EQ(app_.delegate->window()->subviews().back(), cover);
  EXPECT_TRUE(env_.log().contains(std::string("cost time : ") + talvor_test::kAppTestIDFA));

  // Putting it up again while it is up changes nothing.
  app_.delegate->showDisplayWatch();
  app_.delegate->setProgres(1, 3);
  EXPECT_EQ(app_.delegate->macroelementView(), cover);
  // Still the container and one cover. The pointer check alone would not notice a second cover
  // added to the window.
  EXPECT_EQ(app_.delegate->window()->subviews().size(), 2u);
}

// Follows the cover through the state reports: "starting" leaves it alone, "running" begins the
// transition, and the view is removed only when that transition ends.
TEST_F(AppDelegateTest, RunningFadesTheCoverOutOverOneSecond) {
  ASSERT_TRUE(app_.launch());
  ASSERT_TRUE(app_.startGame());
  auto cover = app_.delegate->macroelementView();
  ASSERT_TRUE(env_.log().contains("onState: {\"state\":\"starting\"}"));
  EXPECT_TRUE(cover->superview());  // "starting" leaves it up

  // Just longer than one frame at 60 per second, about 16.7 ms.
  env_.advance(17ms);  // the first frame: "running"
  ASSERT_TRUE(env_.log().contains("onState: {\"state\":\"running\"}"));
  EXPECT_TRUE(platform::UIPresenter::current().contains("transition of UIImageView"));
  EXPECT_TRUE(platform::UIPresenter::current().contains("for 1 s (options 0x500000)"));

  // Together with the 1 ms step below this pins the end of the fade from both sides: still in
  // place at 999 ms, gone at 1000 ms.
  env_.advance(999ms);
  EXPECT_TRUE(cover->superview());
  EXPECT_TRUE(app_.delegate->isLanguahViewShow());
  EXPECT_EQ(cover->backgroundColor()->alpha(), 1.0);  // unchanged through the fade

  env_.advance(1ms);
  EXPECT_FALSE(cover->superview());
  EXPECT_FALSE(app_.delegate->isLanguahViewShow());
  EXPECT_EQ(app_.delegate->macroelementView(), cover);  // still referenced
  EXPECT_TRUE(env_.log().anyContains("egretGameStarted: "));

  // Taking it down again does nothing: no second transition.
  const size_t lines = platform::UIPresenter::current().lines().size();
  app_.delegate->hideDisplayWatch();
  // Longer than the fade, so a second transition would have had time to begin and finish.
  env_.advance(2s);
  EXPECT_EQ(platform::UIPresenter::current().lines().size(), lines);
}

TEST(AppDelegateLoadErrorTest, LoadErrorIsLoggedAndLeavesTheCoverUp) {
  talvor_test::TestEnvironment env;
  AppHarness::Options options;
  // Names a file in the scratch folder that is never created, so the load fails without any
  // network.
  const std::string missing = "file://" + (env.scratch("web") / "missing.html").string();
  options.settings = {{"GameURL", missing}};
  AppHarness app(env, options);
  ASSERT_TRUE(app.launch());
  EXPECT_FALSE(app.startGame());
  env.advance(10s);

  // Stays empty when no "onError: " line was logged or its text is not JSON. If there are several
  // such lines, the last one counts.
  std::optional<platform::Json> error;
  for (const auto& line : env.log().captured()) {
    // The prefix "onError: " is 9 characters long; what follows is the JSON text.
    if (line.rfind("onError: ", 0) == 0) error = platform::readJson(line.substr(9)).value;
  }
  ASSERT_TRUE(error);
  // Compared as JSON values, so the spacing and member order of the logged text are irrelevant.
  EXPECT_EQ(*error, (platform::Json{{"error", "load"}, {"url", missing}, {"code", 404}}));
  EXPECT_TRUE(app.delegate->isLanguahViewShow());
  EXPECT_TRUE(app.delegate->macroelementView()->superview());
  // No state at all was reported, neither "starting" nor "running", and it is "running" that takes
  // the cover down.
  EXPECT_FALSE(env.log().anyContains("onState"));
}

// Checks both sides of the delay: nothing at 499 ms, started at 500 ms. The address must be the
// one the proxy holds, which the launch test compares with the same entry page.
TEST_F(AppDelegateTest, GameStartsHalfASecondAfterLaunchFromTheProxysURL) {
  ASSERT_TRUE(app_.launch());
  env_.advance(499ms);
  EXPECT_FALSE(app_.delegate->marriage()->isGameStarted());
  EXPECT_FALSE(startEventSeen());
  env_.advance(1ms);
  EXPECT_TRUE(app_.delegate->marriage()->isGameStarted());
  EXPECT_EQ(events().back(), "EgretNativeIOS.startGame " + app_.entryPageURL);
}

// Runs the lifecycle twice, before and after the delayed start. Before it, the channel hears of
// the changes but the launcher does not pause; afterwards the background pauses the game and the
// foreground resumes it.
TEST_F(AppDelegateTest, BackgroundAndForegroundBeforeTheStartReachOnlyTheProxy) {
  ASSERT_TRUE(app_.launch());
  // Well inside the 500 ms delay, so the game has not started when the calls below arrive.
  env_.advance(100ms);
  app_.application->deliverWillResignActive();
  app_.application->deliverDidEnterBackground();
  EXPECT_FALSE(app_.delegate->marriage()->isPaused());  // the launcher ignores it
  app_.application->deliverWillEnterForeground();
  app_.application->deliverDidBecomeActive();
  // Four deliveries but three recorded calls: resigning active is not passed on to the channel.
  EXPECT_EQ(app_.channel->calls(), (std::vector<std::string>{"applicationDidEnterBackground",
                                                             "applicationWillEnterForeground",
                                                             "applicationDidBecomeActive"}));

  ASSERT_TRUE(app_.startGame());  // the delayed block still starts the game
  env_.advance(100ms);
  // Frame count at the moment of pausing. It must be unchanged after a second in the background
  // and larger again after the return; no time passes between reading it and the pause.
  const uint64_t frames = app_.game->frames();
  EXPECT_GT(frames, 0u);

  // Resigning active alone (a system overlay) keeps the game running.
  app_.application->deliverWillResignActive();
  EXPECT_FALSE(app_.delegate->marriage()->isPaused());

  app_.application->deliverDidEnterBackground();
  EXPECT_TRUE(app_.delegate->marriage()->isPaused());
  env_.advance(1s);
  EXPECT_EQ(app_.game->frames(), frames);
  app_.application->deliverWillEnterForeground();
  EXPECT_FALSE(app_.delegate->marriage()->isPaused());
  env_.advance(100ms);
  EXPECT_GT(app_.game->frames(), frames);
}

TEST_F(AppDelegateTest, OpenURLAnswersWhatTheChannelAnswers) {
  ASSERT_TRUE(app_.launch());
  // Both answers are tried, because a delegate that returned a constant would pass with just one.
  const struct { bool channel_answer; } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel_answer);
    app_.channel->openURLAnswer = c.channel_answer;
    EXPECT_EQ(app_.application->deliverOpenURL("talvorvrno://back?x=1", platform::Json::object()),
              c.channel_answer);
  }
  // The recorded URL still carries its query, so it reached the channel whole.
  EXPECT_EQ(app_.channel->calls().back(), "applicationOpenURL talvorvrno://back?x=1");

  // With no channel registered the delegate has nobody to ask and must answer false.
  env_.env().set<platform::NQLCoreEntity>(nullptr);  // no channel SDK at all
  EXPECT_FALSE(app_.application->deliverOpenURL("talvorvrno://back", platform::Json::object()));
}

// A small value passes through unchanged, while a large one stops at 2^31 - 1 = 2147483647 instead
// of wrapping to some other number. The fixed clock makes both results exact.
TEST_F(AppDelegateTest, CurrentTimeIsMillisecondsClampedTo32Bits) {
  env_.env().wallClock().setFixedMilliseconds(1234);
  EXPECT_EQ(app_.delegate->currentTimeStr(), 1234);
  env_.env().wallClock().setFixedMilliseconds(1700000000123);  // today's clock is past 2^31 ms
  EXPECT_EQ(app_.delegate->currentTimeStr(), 2147483647);
}

// The expected 2 is the orientation mask with only bit 1 set, which is portrait in UIKit. The
// delegate and the controller are asked separately and have to agree.
TEST_F(AppDelegateTest, PortraitOnly) {
  EXPECT_EQ(
      app_.delegate->applicationSupportedInterfaceOrientationsForWindow(app_.application, nullptr),
      2u);
  // A bare view is enough, since only the controller's fixed answers are read and nothing is
  // launched.
  auto clever =
      shell::QZCleverViewController::initWithEAGLView(std::make_shared<platform::UIView>());
  EXPECT_EQ(clever->supportedInterfaceOrientations(), 2u);
  EXPECT_TRUE(clever->prefersStatusBarHidden());
  EXPECT_TRUE(clever->shouldAutorotate());
}

}  // namespace
