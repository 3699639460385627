// End to end: the talvor-shell program with a bundle, a file entry page and
// a game script.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/core/Json.h"
#include "tests/support/AppShellProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::Json;
using talvor_test::AppShellRun;

// Runs the real talvor-shell program on a bundle written to a scratch folder and judges it from
// outside, by its exit status, its standard output and its standard error. Standard output carries
// what the shell sends to the game, standard error the log and the messages about the run. The
// constructor writes the entry page and a default bundle; a test then builds its arguments with
// baseArgs, adds a game script if it needs one and calls run. The SDK's servers cannot be reached,
// so the answers come from the shell and its simulated channel alone.
class TalvorShellTest : public ::testing::Test {
 protected:
  TalvorShellTest() {
    web_ = env_.scratch("web");
    // The temporary stream closes at the end of the statement, so the page is complete on disk
    // before a shell reads it.
    std::ofstream(web_ / "index.html") << "<!DOCTYPE html><title>e2e</title>";
    writeBundle(Json::object());
  }

  // Nothing listens on port 9: the SDK never starts.
  void writeBundle(const Json& profile) {
    // Sets bundle_ anew, so a test that wants another profile must call this before baseArgs,
    // which copies the path into the arguments.
    bundle_ = env_.scratch("bundle");
    talvor_test::AppShellProcess::writeBundle(
        bundle_, "com.talvor.e2e",
        {{"GameURL", "file://" + (web_ / "index.html").string()},
         {"SDKBaseURL", "http://127.0.0.1:9"},
         {"CollectBaseURL", "http://127.0.0.1:9"},
         {"AppKey", "Ab3dEf6hIj9kLm2"}},
        profile);
  }

  std::filesystem::path script(const std::string& text) {
    const auto path = env_.scratch("games") / "game.txt";
    std::ofstream(path) << text;
    return path;
  }

  // `input` is a file fed to the program's standard input. `stop_when_err_has` is for a run that
  // would not end by itself: the program is stopped once that text shows up on standard error.
  AppShellRun run(std::vector<std::string> args, std::optional<std::filesystem::path> input = {},
                  std::optional<std::string> stop_when_err_has = {}) {
    return talvor_test::AppShellProcess::run(std::move(args), env_.scratch("run"), input,
                                             stop_when_err_has);
  }

  std::vector<std::string> baseArgs() {
    return {"--bundle",   bundle_.string(),
            "--data-dir", (env_.scratch("data") / "app").string(),
            "--linger",   "0.2"};
  }

  talvor_test::TestEnvironment env_;
  std::filesystem::path web_;
  std::filesystem::path bundle_;
};

TEST_F(TalvorShellTest, PlaysAGameScriptAgainstAFileEntryPage) {
  // Each goLogin is followed by waits for setStatusBar and loginCB, so the second login starts
  // only after the first has been answered. That gives five lines in all: one for saveArea and two
  // for each login. "GoLogin" with a capital is logged but gets no reply.
  auto args = baseArgs();
  args.push_back("--game");
  args.push_back(script(R"(# the shell's own answers

{"method":"saveArea"}
{"method":"goLogin"}
@wait setStatusBar 5
@wait loginCB 5
{"method":"GoLogin"}
{"method":"ploading"}
@background
@sleep 0.1
@foreground
@active
@openurl talvorvrno://back?x=1
{"method":"openURL","url":"https://www.talvor.example/news"}
{"method":"goLogin"}
@wait setStatusBar 5
@wait loginCB 5
)")
                     .string());
  const AppShellRun result = run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  // No server answers here, so the SDK never starts and each login fails
  // without a verification: "loginCB" alone, and the next "goLogin" is served.
  EXPECT_EQ(result.out, (std::vector<std::string>{
                            R"(callJSStart {"bottom":34,"left":0,"right":0,"top":52})",
                            R"(callJS {"method":"setStatusBar","statusBarHeight":52})",
                            R"(callJS {"method":"loginCB"})",
                            R"(callJS {"method":"setStatusBar","statusBarHeight":52})",
                            R"(callJS {"method":"loginCB"})",
                        }));
  // Each text is searched for separately, so the order of these lines is not checked.
  for (const char* line :
       {"**** init ****", "onState: {\"state\":\"starting\"}", "method:saveArea", "method:GoLogin",
        "method:ploading", "[app] open-URL request talvorvrno://back?x=1 answered NO",
        "[open URL] https://www.talvor.example/news (headless",
        "UIImageView 390x844 at 0,0 #313135 put on top of the window"}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
  }
}

TEST_F(TalvorShellTest, ReadsTheScriptFromStandardInput) {
  auto args = baseArgs();
  args.push_back("--game");
  args.push_back("-");
  // With "-" as the script name the same script text arrives through standard input instead of a
  // path.
  const AppShellRun result = run(args, script("{\"method\":\"saveArea\"}\n"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            std::vector<std::string>{R"(callJSStart {"bottom":34,"left":0,"right":0,"top":52})"});
}

TEST_F(TalvorShellTest, WithoutAScriptItRunsUntilSIGTERM) {
  // Without --game nothing ends the run, so it is stopped once the log says the game has started.
  // Status 0 shows that the signal leads to an orderly exit.
  const AppShellRun result = run(baseArgs(), std::nullopt, "egretGameStarted: ");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("onState: {\"state\":\"running\"}"), std::string::npos);
}

TEST_F(TalvorShellTest, AWaitThatTimesOutEndsTheRunWithStatus3) {
  auto args = baseArgs();
  args.push_back("--game");
  // exchangeCode is answered with exchangeCB and never with buyCB, so the wait of 0.3 seconds must
  // run out.
  args.push_back(
      script("{\"method\":\"exchangeCode\"}\n@wait buyCB 0.3\n{\"method\":\"saveArea\"}\n")
          .string());
  const AppShellRun result = run(args);
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.err.find("timeout buyCB\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.out,  // the line after the wait never ran
            std::vector<std::string>{R"(callJS {"method":"exchangeCB","payResult":0})"});
}

TEST_F(TalvorShellTest, ABadBundleIsOneLineOnStderrAndStatus2) {
  // The arguments are given in full here, without baseArgs, since each case needs a command line
  // that is wrong in one way.
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"missing bundle", {"--bundle", (env_.scratch("nowhere") / "none").string()}},
      {"no bundle folder given", {"--game", "-"}},
      {"unknown flag", {"--bundle", bundle_.string(), "--fast"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AppShellRun result = run(c.args);
    EXPECT_EQ(result.status, 2);
    // rfind with position 0 tests the start of the text: the program's name comes before anything
    // else, so no log line was written ahead of it.
    EXPECT_EQ(result.err.rfind("talvor-shell: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  // Only the missing bundle is held to exactly one line; the other cases check the prefix alone.
  const AppShellRun missing = run({"--bundle", (env_.scratch("nowhere") / "none").string()});
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
}

TEST_F(TalvorShellTest, ARefusedLaunchEndsTheRunWithStatus4) {
  // Replaces the constructor's bundle and has to come before baseArgs.
  writeBundle({{"RefuseViewController", true}});
  auto args = baseArgs();
  args.push_back("--game");
  args.push_back(script("{\"method\":\"saveArea\"}\n").string());
  const AppShellRun result = run(args);
  EXPECT_EQ(result.status, 4);
  // saveArea would have printed a callJSStart line, so empty output shows that the script was not
  // played.
  EXPECT_TRUE(result.out.empty());
}

TEST_F(TalvorShellTest, ChannelActionsRunInTheirTurnAndUnknownOnesOnlyWarn) {
  // The wait for onGoLogout sits between the two channel actions, so the logout has to be answered
  // before the script goes on. The exchangeCode after the unknown action proves that the script
  // continues past it.
  auto args = baseArgs();
  args.push_back("--game");
  args.push_back(script(R"({"method":"goLogin"}
@wait loginCB 5
!channel-logout
@wait onGoLogout 5
!channel-nonsense
{"method":"exchangeCode"}
@wait exchangeCB 5
)")
                     .string());
  const AppShellRun result = run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, (std::vector<std::string>{
                            R"(callJS {"method":"setStatusBar","statusBarHeight":52})",
                            R"(callJS {"method":"loginCB"})",
                            R"(callJS {"method":"onGoLogout"})",
                            R"(callJS {"method":"exchangeCB","payResult":0})",
                        }));
  EXPECT_NE(result.err.find("[channel] the player logs out"), std::string::npos);
  // The unknown action leaves one warning that names it in full, and the status checked above is
  // still 0.
  EXPECT_NE(result.err.find("game script: unknown channel action !channel-nonsense\n"),
            std::string::npos)
      << result.err;
  // Taken off "callNative": the dispatcher never saw them.
  EXPECT_EQ(result.err.find("method:(null)"), std::string::npos);
}

}  // namespace
