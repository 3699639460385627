// The headless game runtime: settings, view, binding, entry-page loading,
// start-up events, the frame loop and the external interface.
#include "platform/egret/EgretNativeIOS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/core/Environment.h"
#include "platform/device/Device.h"
#include "platform/net/HttpTransport.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "tests/support/AppTestSupport.h"

namespace {

using namespace std::chrono_literals;
using platform::EgretNativeIOS;
using platform::Json;

// Answers every request from a thread of its own with a fixed response.
class FakeTransport : public platform::HttpTransport {
 public:
  // Left empty, it makes the request fail with a network error instead of an answer.
  std::optional<platform::HttpResponse> response;
  std::vector<platform::HttpRequest> requests;

  void send(platform::HttpRequest request, platform::HttpCompletion completion) override {
    // Recorded on the calling thread before the completion runs, so a test can read the list
    // without a lock once send has returned.
    requests.push_back(request);
    auto answer = response;
    // The completion runs off the main thread, as the runtime must be able to bear, but the join
    // keeps send from returning before it is done. No thread outlives the call.
    std::thread([answer, completion] {
      completion(answer,
                 answer ? std::nullopt : std::optional<platform::HttpError>({"net", 7, "refused"}));
    }).join();
  }
};

class EgretNativeIOSTest : public ::testing::Test {
 protected:
  // The device and the game are placed in the environment before the runtime is made, so it finds
  // both whenever it looks them up.
  EgretNativeIOSTest() {
    setDevice(Json::object());
    env_.env().set<platform::GameScript>(game_);
    runtime_ = std::make_shared<EgretNativeIOS>();
    const auto web = env_.scratch("web");
    std::ofstream(web / "index.html") << "<html>game</html>";
    page_url_ = "file://" + (web / "index.html").string();
  }

  // Replaces the device for later lookups. A test can call it again in the middle, and the runtime
  // follows the new profile at its next binding.
  void setDevice(Json profile) {
    env_.env().set<platform::Device>(
        std::make_shared<platform::Device>(std::move(profile), env_.dataDirectory()));
  }

  // Registers a recorder for the runtime's events and the game's channel.
  void record() {
    for (const char* name :
         {"@onState", "@onError", "@onJSError", "@egretGameStarted", "callNative"}) {
      // Events are stored as the name, a space and the value, the form the tests compare with.
      // Each handler also checks that it was called on the main thread.
      runtime_->setExternalInterface(name, [this, name](const std::string& value) {
        EXPECT_TRUE(platform::mainQueue().isMainThread());
        events_.push_back(std::string(name) + " " + value);
      });
    }
  }

  // Starts the game and waits for the load result to be delivered.
  void start(const std::string& url) {
    runtime_->startGame(url);
    // Waits for the first event, so record must have been called and events_ must be empty
    // beforehand; otherwise the wait sees no event or ends at once on an old one.
    env_.waitFor([&] { return !events_.empty(); });
    // Runs what is due now without moving the clock, so the first frame is still ahead when this
    // returns.
    env_.runUntilIdle();
  }

  // Declared first and so destroyed last, after the runtime and the game that work with its
  // environment.
  talvor_test::TestEnvironment env_;
  std::shared_ptr<talvor_test::AppScriptedGame> game_ =
      std::make_shared<talvor_test::AppScriptedGame>();
  std::shared_ptr<EgretNativeIOS> runtime_;
  std::string page_url_;
  std::vector<std::string> events_;
};

TEST_F(EgretNativeIOSTest, SettingsStartAtTheLaunchersDefaults) {
  auto config = runtime_->config();
  EXPECT_EQ(config, runtime_->config());  // one settings object
  EXPECT_EQ(config->fpsLogTime, 30);
  EXPECT_FALSE(config->transparentGameView);
  EXPECT_TRUE(config->showFPS);
  EXPECT_FALSE(config->useCutout);
  EXPECT_FALSE(runtime_->isGameStarted());
  EXPECT_FALSE(runtime_->getRootViewController());
}

TEST_F(EgretNativeIOSTest, TheViewCoversTheCutoutOnlyWhenAskedTo) {
  auto safe = runtime_->createEAGLView();
  // The default insets leave 844 - 47 - 34 = 763 points of height, starting at 47.
  EXPECT_EQ(safe->frame(), (platform::Rect{0, 47, 390, 844 - 47 - 34}));
  EXPECT_EQ(runtime_->createEAGLView(), safe);  // the same view every time

  // A second runtime is needed because the first keeps the view it has already made; useCutout has
  // to be set before that first call.
  auto other = std::make_shared<EgretNativeIOS>();
  other->config()->useCutout = true;
  EXPECT_EQ(other->createEAGLView()->frame(), (platform::Rect{0, 0, 390, 844}));
}

TEST_F(EgretNativeIOSTest, BindingMakesItsOwnWindowKeyUnlessTheDeviceRefuses) {
  auto controller = std::make_shared<platform::UIViewController>();
  controller->setView(runtime_->createEAGLView());
  EXPECT_FALSE(runtime_->initWithViewController(nullptr));

  // A refused binding must leave neither a window nor a root controller behind, so that the same
  // runtime and controller can bind once the device allows it.
  setDevice({{"RefuseViewController", true}});
  EXPECT_FALSE(runtime_->initWithViewController(controller));
  EXPECT_FALSE(runtime_->runtimeWindow());
  EXPECT_FALSE(runtime_->getRootViewController());

  setDevice(Json::object());
  ASSERT_TRUE(runtime_->initWithViewController(controller));
  auto window = runtime_->runtimeWindow();
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->rootViewController(), controller);
  EXPECT_EQ(window->backgroundColor(), platform::UIColor::clearColor());
  EXPECT_EQ(runtime_->getRootViewController(), controller);
  EXPECT_TRUE(platform::UIApplication::sharedApplication()->isStatusBarHidden());
}

TEST_F(EgretNativeIOSTest, TextsBeforeTheStartAreDroppedAfterwardsHandedOverOnTheCallersThread) {
  record();
  // Dropped for good, not kept for later: just two texts are received below.
  runtime_->callExternalInterface("callJS", "early");
  runtime_->pause();  // no effect before the start
  EXPECT_FALSE(runtime_->isPaused());
  runtime_->startGame(page_url_);
  EXPECT_TRUE(runtime_->isGameStarted());
  runtime_->callExternalInterface("callJS", "on main");
  // Texts to the game go straight through on the calling thread, with no run of the main queue in
  // between. The other direction, from the game to the registered handlers, is posted to the main
  // thread.
  std::thread([this] { runtime_->callExternalInterface("callJSStart", "off main"); }).join();
  const auto received = game_->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].value, "on main");
  EXPECT_TRUE(received[0].onMainThread);
  EXPECT_EQ(received[1].name, "callJSStart");
  EXPECT_FALSE(received[1].onMainThread);
}

TEST_F(EgretNativeIOSTest, StartReportsStartingThenRunningOnTheFirstFrameAt60Hz) {
  record();
  start(page_url_);
  EXPECT_EQ(events_, std::vector<std::string>{"@onState {\"state\":\"starting\"}"});
  EXPECT_TRUE(game_->loaded());
  EXPECT_EQ(game_->page(), "<html>game</html>");
  EXPECT_EQ(runtime_->frameCount(), 0u);

  // A frame at 60 Hz is due after about 16.67 ms, so 16 ms is too early and one more millisecond
  // reaches it.
  env_.advance(16ms);
  EXPECT_EQ(runtime_->frameCount(), 0u);
  env_.advance(1ms);
  EXPECT_EQ(runtime_->frameCount(), 1u);
  EXPECT_TRUE(runtime_->isRunning());
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[1], "@onState {\"state\":\"running\"}");
  // The value is 16 although the clock has moved 17 ms: the frame runs at its own due time near
  // 16.67 ms, and the fraction is cut.
  EXPECT_EQ(events_[2], "@egretGameStarted 16");

  env_.advance(1s);
  // The clock now stands at 1.017 s, and 1.017 x 60 is just over 61.
  EXPECT_EQ(runtime_->frameCount(), 61u);
  EXPECT_EQ(events_.size(), 3u);  // "running" and the start are told once

  // Paused: no frames; resumed: frames again.
  runtime_->pause();
  env_.advance(1s);
  EXPECT_EQ(runtime_->frameCount(), 61u);
  runtime_->resume();
  // A second loop would double the 59 frames of the next second and give 179 in place of 120.
  runtime_->resume();  // twice: still one loop
  env_.advance(1s);
  EXPECT_EQ(runtime_->frameCount(), 120u);  // 59 more: the 60th falls 20 ns after the second

  runtime_->startGame(page_url_);  // a second start changes nothing
  env_.advance(100ms);
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(EgretNativeIOSTest, EntryPagesThatDoNotLoadAreReportedWithACode) {
  auto transport = std::make_shared<FakeTransport>();
  env_.env().set<platform::HttpTransport>(transport);
  const std::string folder = "file://" + env_.scratch("web").string();
  // A file that cannot be read gives an HTTP-like code, 404 or 403, and a refused HTTP answer
  // gives its own status. Where no request can be made or no answer comes, the code is -1.
  const struct {
    const char* name;
    std::string url;
    std::optional<platform::HttpResponse> answer;
    long code;
  } cases[] = {
      {"missing file", folder + "/missing.html", std::nullopt, 404},
      {"a folder", folder, std::nullopt, 403},
      {"file on another host", "file://elsewhere/index.html", std::nullopt, -1},
      {"other scheme", "ftp://a/index.html", std::nullopt, -1},
      {"not a URL", "https://a b/", std::nullopt, -1},
      {"http error", "https://game.talvor.example/index.html", platform::HttpResponse{500, "no"},
       500},
      {"no answer", "http://game.talvor.example/index.html", std::nullopt, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A started runtime ignores another startGame, so each case needs a new one, with its handlers
    // registered again.
    runtime_ = std::make_shared<EgretNativeIOS>();
    // Cleared before start, which would otherwise stop waiting at the event of the case before.
    events_.clear();
    record();
    transport->response = c.answer;
    start(c.url);
    ASSERT_EQ(events_.size(), 1u);
    // The event name is cut off and the rest parsed, so the comparison does not depend on key
    // order.
    const auto error = platform::readJson(events_[0].substr(std::string("@onError ").size())).value;
    EXPECT_EQ(error, (Json{{"error", "load"}, {"url", c.url}, {"code", c.code}}));
    EXPECT_EQ(game_->failedCode(), c.code);
    // A page that failed to load must not start the frame loop, however much time passes.
    env_.advance(1s);
    EXPECT_EQ(runtime_->frameCount(), 0u);
  }
}

TEST_F(EgretNativeIOSTest, HttpEntryPagesAreFetchedWithTheLoadingTimeout) {
  auto transport = std::make_shared<FakeTransport>();
  transport->response = platform::HttpResponse{200, "<html>remote</html>"};
  env_.env().set<platform::HttpTransport>(transport);
  // Set before the start, because the request is built then; the whole number arrives in the
  // transport as 10.0 seconds without data.
  runtime_->config()->loadingTimeout = 10;
  record();
  start("https://game.talvor.example/vrno_web/vrno_kq4/index.html");
  ASSERT_EQ(transport->requests.size(), 1u);
  EXPECT_EQ(transport->requests[0].method, "GET");
  EXPECT_EQ(transport->requests[0].url, "https://game.talvor.example/vrno_web/vrno_kq4/index.html");
  EXPECT_EQ(transport->requests[0].no_data_timeout_seconds, 10.0);
  EXPECT_EQ(game_->page(), "<html>remote</html>");
}

TEST_F(EgretNativeIOSTest, GameCallsArriveAsynchronouslyInOrderUntilDestroy) {
  record();
  start(page_url_);
  events_.clear();
  game_->send("one");
  game_->send("two");
  // The join fixes the order: "three" is sent after "two", though from another thread.
  std::thread([this] { game_->send("three"); }).join();
  // Even the texts sent on the main thread wait for the queue, so a handler never runs inside the
  // game's own call.
  EXPECT_TRUE(events_.empty());
  env_.runUntilIdle();
  EXPECT_EQ(events_,
            (std::vector<std::string>{"callNative one", "callNative two", "callNative three"}));

  // A replaced registration takes the later texts; an unknown name is ignored.
  std::vector<std::string> replaced;
  runtime_->setExternalInterface("callNative",
                                 [&](const std::string& value) { replaced.push_back(value); });
  game_->send("four");
  env_.runUntilIdle();
  EXPECT_EQ(replaced, std::vector<std::string>{"four"});

  game_->send("five");
  runtime_->destroy();  // also what was already on its way
  // Moves the clock on to show that "five", posted before destroy, is not delivered later either.
  env_.advance(1s);
  EXPECT_EQ(replaced, std::vector<std::string>{"four"});
  runtime_->callExternalInterface("callJS", "late");
  EXPECT_TRUE(game_->received().empty());
  EXPECT_FALSE(runtime_->isGameStarted());
}

TEST_F(EgretNativeIOSTest, AFailedFrameReportsStopRunningAndEndsTheLoop) {
  record();
  start(page_url_);
  // Lets five frames succeed first, at multiples of about 16.67 ms; the sixth falls just after 100
  // ms. The failure therefore hits a loop that is already running.
  env_.advance(100ms);
  game_->failFrames();
  events_.clear();
  env_.advance(1s);
  // One second would hold about 60 frames, yet a single error is reported, since the first failure
  // ends the loop.
  EXPECT_EQ(events_, std::vector<std::string>{"@onError {\"error\":\"stopRunning\"}"});
  // Counted by the game itself, so a frame call that the runtime did not report would still show
  // up here.
  const uint64_t frames = game_->frames();
  env_.advance(1s);
  EXPECT_EQ(game_->frames(), frames);
}

}  // namespace
