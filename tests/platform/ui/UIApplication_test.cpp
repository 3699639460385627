// The application object, URL opening, alerts, the pasteboard, URLs and the
// application main.
#include "platform/ui/UIApplication.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/core/Environment.h"
#include "platform/device/Device.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplicationDelegate.h"
#include "platform/ui/UIApplicationMain.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIPresenter.h"
#include "platform/ui/URL.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::UIApplication;

// Installs a Device with an empty description in the environment before each test; tests that need
// other device traits replace it.
class UIApplicationTest : public ::testing::Test {
 protected:
  UIApplicationTest() {
    env_.env().set<platform::Device>(
        std::make_shared<platform::Device>(Json::object(), env_.dataDirectory()));
  }

  talvor_test::TestEnvironment env_;
};

TEST(URLTest, OnlyTextsThatFormAURLMakeOne) {
  const struct {
    const char* text;
    bool forms;
    // Empty for a text that forms a URL without a scheme, such as a relative path, and for the
    // texts that form none.
    std::optional<std::string> scheme;
  } cases[] = {
      {"https://www.talvor.example/a?b=1#c", true, "https"},
      {"HTTP://Example", true, "http"},
      {"talvorvrno://callback?x=%41", true, "talvorvrno"},
      {"relative/path", true, std::nullopt},
      {"", false, std::nullopt},
      {"https://a b", false, std::nullopt},
      {"https://a/\"q\"", false, std::nullopt},
      {"https://a/%zz", false, std::nullopt},
      {"https://a/%4", false, std::nullopt},
      {"https://a/\xe4\xb8\xad", false, std::nullopt},
      {"https://a/{x}", false, std::nullopt},
      {"https://a/\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = platform::URL::URLWithString(c.text);
    EXPECT_EQ(url.has_value(), c.forms);
    if (url) {
      EXPECT_EQ(url->absoluteString(), c.text);
      EXPECT_EQ(url->scheme(), c.scheme);
    }
  }
}

TEST_F(UIApplicationTest, HeadlessOpenURLRecordsAndCompletesLater) {
  auto application = UIApplication::sharedApplication();
  EXPECT_EQ(application, UIApplication::sharedApplication());  // one per environment
  std::optional<bool> result;
  application->openURL(*platform::URL::URLWithString("https://www.talvor.example/"), Json::object(),
                       [&](bool success) { result = success; });
  EXPECT_FALSE(result);  // never inline
  env_.runUntilIdle();
  // Headless mode opens nothing, so the callback reports false once the queue has run, yet the URL
  // is still recorded.
  EXPECT_EQ(result, false);
  EXPECT_EQ(application->openedURLs(), std::vector<std::string>{"https://www.talvor.example/"});
  EXPECT_TRUE(platform::UIPresenter::current().contains("headless: recorded, not opened"));
}

// A stand-in xdg-open on PATH that writes how many arguments it got and the first.
class ExternalOpenerTest : public UIApplicationTest {
 protected:
  void SetUp() override {
    const auto bin = env_.scratch("bin");
    out_ = env_.scratch("out") / "argv";
    const auto script = bin / "xdg-open";
    {
      std::ofstream file(script);
      // The script prints the argument count, a colon and the first argument to a .tmp file, then
      // renames it. The rename makes the final name appear with its full content, so a test that
      // waits for the file cannot read half of it.
      file << "#!/bin/sh\nprintf '%s:%s' \"$#\" \"$1\" > " << out_.string() << ".tmp\nmv "
           << out_.string() << ".tmp " << out_.string() << "\n";
    }
    // The owner needs the execute bit, which a file made by ofstream does not get; otherwise the
    // PATH search would not run it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = getenv("PATH");
    // getenv returns null when PATH is unset, and a std::string must not be built from null.
    old_path_ = path ? path : "";
    // The folder goes first so that this script is found before an installed xdg-open, while the
    // rest of PATH stays because the script itself needs mv.
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  // PATH belongs to the whole process, so it is put back for the tests that run afterwards.
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  std::filesystem::path out_;
  std::string old_path_;
};

TEST_F(ExternalOpenerTest, WebURLsGoToXdgOpenAsOneArgumentWithoutAShell) {
  auto application = UIApplication::sharedApplication();
  application->setOpensURLsExternally(true);

  // Comes first on purpose: if this scheme were passed on as well, the script would run for it
  // too. It also shows that a null completion is accepted.
  application->openURL(*platform::URL::URLWithString("talvorvrno://x"), Json::object(), nullptr);
  // A shell would end the command at the semicolon, go to the background at &, run $(id), strip
  // the quotes and expand the star. If the text arrives unchanged as one argument, no shell has
  // parsed it.
  const std::string tricky = "https://e.example/a;b&c=$(id)'x'*";
  std::optional<bool> result;
  application->openURL(*platform::URL::URLWithString(tricky), Json::object(),
                       [&](bool success) { result = success; });
  // The opener is another process: nothing wakes the main queue when it is
  // done, so look again every few milliseconds, for at most 10 s.
  const auto seen_file = [&] { return std::filesystem::exists(out_) && result; };
  // 500 rounds of 20 ms make the 10 s limit; the loop ends earlier as soon as both signs are
  // there.
  for (int i = 0; i < 500 && !seen_file(); ++i) env_.waitFor(seen_file, 20ms);
  ASSERT_TRUE(seen_file());
  std::ifstream in(out_);
  std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "1:" + tricky);  // the other scheme never reached it
  EXPECT_EQ(result, true);
}

class RecordingAlertDelegate : public platform::UIAlertViewDelegate {
 public:
  void alertViewClickedButtonAtIndex(platform::UIAlertView& alert, int64_t index) override {
    // Stores an empty text for an alert without a message, so the entry is kept either way.
    clicked.emplace_back(alert.message().value_or(""), index);
  }
  std::vector<std::pair<std::string, int64_t>> clicked;
};

TEST_F(UIApplicationTest, AlertsAreShownOnceAndTellTheirDelegateTheButton) {
  auto delegate = std::make_shared<RecordingAlertDelegate>();
  {
    auto alert = std::make_shared<platform::UIAlertView>(
        std::nullopt, "已复制到粘贴板", delegate, std::nullopt, std::vector<std::string>{"确定"});
    alert->show();
    alert->show();
  }  // the screen keeps a shown alert alive
  const auto alerts = platform::UIPresenter::current().alerts();
  // The second show() adds nothing while the alert is up, and the alert outlives the block
  // although the test has dropped its own pointer.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(alerts[0].title);
  EXPECT_EQ(alerts[0].message, "已复制到粘贴板");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"确定"});
  EXPECT_TRUE(platform::UIPresenter::current().contains("[alert] 已复制到粘贴板 [确定]"));

  auto other = std::make_shared<platform::UIAlertView>("T", "m", delegate, "Cancel",
                                                       std::vector<std::string>{"OK"});
  // The cancel title takes index 0 and the other titles follow, so index 1 is "OK".
  EXPECT_EQ(other->buttonTitles(), (std::vector<std::string>{"Cancel", "OK"}));
  other->dismissWithClickedButtonIndex(1);  // not shown: nothing
  other->show();
  other->dismissWithClickedButtonIndex(1);
  EXPECT_FALSE(other->isVisible());
  // One entry in all: the dismissal before show() told the delegate nothing, and the first alert
  // was never dismissed.
  EXPECT_EQ(delegate->clicked, (std::vector<std::pair<std::string, int64_t>>{{"m", 1}}));
}

TEST_F(UIApplicationTest, PasteboardHoldsOneTextUnlessTheDeviceWithholdsIt) {
  auto board = platform::UIPasteboard::generalPasteboard();
  ASSERT_TRUE(board);
  EXPECT_FALSE(board->string());
  board->setString("");
  EXPECT_EQ(board->string(), "");  // empty is not missing
  board->setString("TALVOR-42");
  EXPECT_EQ(platform::UIPasteboard::generalPasteboard()->string(), "TALVOR-42");

  // Swaps the device in the running environment. The next call to generalPasteboard() must consult
  // the new one and return nothing, although a board was handed out before.
  env_.env().set<platform::Device>(
      std::make_shared<platform::Device>(Json{{"NoPasteboard", true}}, env_.dataDirectory()));
  EXPECT_FALSE(platform::UIPasteboard::generalPasteboard());
}

// A delegate that records the launch and ends the run with a status.
class ScriptedDelegate : public platform::UIApplicationDelegate {
 public:
  bool launch_answer = true;
  std::vector<std::string> calls;
  bool applicationDidFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>&,
                                                const std::optional<Json>& options) override {
    calls.push_back(options ? "launch with options" : "launch");
    return launch_answer;
  }
  void applicationDidBecomeActive(const std::shared_ptr<UIApplication>& application) override {
    calls.push_back("active");
    // Ends the run from inside the main queue a little later, so UIApplicationMain must really be
    // running that queue to return 7. The lambda holds the application by shared pointer and so
    // keeps it alive until then.
    platform::mainQueue().postAfter(10ms, [application] { application->terminateWithStatus(7); });
  }
};

TEST(UIApplicationMainTest, MakesTheNamedDelegateTellsTheLaunchAndRunsUntilTerminated) {
  // Real time is needed because the delegate's 10 ms timer has to fire while UIApplicationMain
  // runs, with no test code free to advance a clock.
  talvor_test::TestEnvironment env(platform::MainQueue::Mode::kRealTime);
  env.env().set<platform::Device>(
      std::make_shared<platform::Device>(Json::object(), env.dataDirectory()));
  auto delegate = std::make_shared<ScriptedDelegate>();
  // The factory hands out the one delegate made here instead of a new one, so the test can read
  // its calls and change its answer between runs.
  platform::registerApplicationDelegateClass("ScriptedDelegate", [delegate] { return delegate; });
  // argv entries are char*, so the name needs a writable array; the list ends with a null pointer
  // as for a normal main.
  char name[] = "test";
  char* argv[] = {name, nullptr};

  EXPECT_EQ(platform::UIApplicationMain(1, argv, std::nullopt, "ScriptedDelegate"), 7);
  // The launch call comes before the active call, and without options, as none were given.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active"}));
  EXPECT_EQ(UIApplication::sharedApplication()->delegate(), delegate);

  // An unknown delegate name gives status 1, and so does naming an application class, even
  // together with a registered delegate.
  EXPECT_EQ(platform::UIApplicationMain(1, argv, std::nullopt, "NoSuchDelegate"), 1);
  EXPECT_EQ(platform::UIApplicationMain(1, argv, "MyApplication", "ScriptedDelegate"), 1);

  // A delegate that answers false stops the start: a status of its own is returned and the
  // application never becomes active, so the timer that would end the run with 7 is not set.
  delegate->launch_answer = false;
  delegate->calls.clear();
  EXPECT_EQ(platform::UIApplicationMain(1, argv, std::nullopt, "ScriptedDelegate"),
            platform::kLaunchRefusedStatus);
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"launch"});
}

}  // namespace
