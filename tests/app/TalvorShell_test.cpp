// End to end: the talvor-shell program with a bundle, a file entry page and
// a game script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/Json.h"
#include "platform/storage/PropertyList.h"
#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace {

using platform::Json;

struct ShellRun {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::vector<std::string> out;
  std::string err;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class TalvorShellTest : public ::testing::Test {
 protected:
  TalvorShellTest() {
    web_ = env_.scratch("web");
    std::ofstream(web_ / "index.html") << "<!DOCTYPE html><title>e2e</title>";
    writeBundle(Json::object());
  }

  void writeBundle(const Json& profile) {
    bundle_ = env_.scratch("bundle");
    write(bundle_ / "Info.plist", {{"CFBundleIdentifier", "com.talvor.e2e"},
                                   {"CFBundleDisplayName", "E2E"},
                                   {"CFBundleShortVersionString", "1.0"},
                                   {"CFBundleVersion", "1"}});
    write(bundle_ / "TalvorSDKParameter.plist",
          {{"appID", "102023"}, {"cchID", "761"}, {"mdID", "1"}, {"sdkVersion", "1.0"}});
    write(bundle_ / "Settings.plist", {{"GameURL", "file://" + (web_ / "index.html").string()},
                                       {"SDKBaseURL", "http://127.0.0.1:9"},
                                       {"CollectBaseURL", "http://127.0.0.1:9"},
                                       {"AppKey", "Ab3dEf6hIj9kLm2"}});
    write(bundle_ / "Device.plist", profile);
  }

  static void write(const std::filesystem::path& path, const Json& value) {
    std::ofstream(path, std::ios::binary)
        << *platform::writePropertyList(value, platform::PropertyListFormat::kXml);
  }

  std::filesystem::path script(const std::string& text) {
    const auto path = env_.scratch("games") / "game.txt";
    std::ofstream(path) << text;
    return path;
  }

  // Runs talvor-shell with `args`, stdin from `input` (or /dev/null); kills
  // it after 60 s. With `stop_when_err_has`, sends SIGTERM once stderr holds it.
  ShellRun run(std::vector<std::string> args, std::optional<std::filesystem::path> input = {},
               std::optional<std::string> stop_when_err_has = {}) {
    const auto out = env_.scratch("run") / "out";
    const auto err = env_.scratch("run") / "err";
    args.insert(args.begin(), TALVOR_SHELL_BIN);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in_path = input ? input->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ShellRun result;
    if (spawned != 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool stopped = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (stop_when_err_has && !stopped &&
          readFile(err).find(*stop_when_err_has) != std::string::npos) {
        kill(pid, SIGTERM);
        stopped = true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(
          std::chrono::milliseconds(10));  // a child process: no queue to wait on
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);) result.out.push_back(line);
    result.err = readFile(err);
    return result;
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
  const ShellRun result = run(args);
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
  const ShellRun result = run(args, script("{\"method\":\"saveArea\"}\n"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            std::vector<std::string>{R"(callJSStart {"bottom":34,"left":0,"right":0,"top":52})"});
}

TEST_F(TalvorShellTest, WithoutAScriptItRunsUntilSIGTERM) {
  const ShellRun result = run(baseArgs(), std::nullopt, "egretGameStarted: ");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("onState: {\"state\":\"running\"}"), std::string::npos);
}

TEST_F(TalvorShellTest, AWaitThatTimesOutEndsTheRunWithStatus3) {
  auto args = baseArgs();
  args.push_back("--game");
  args.push_back(
      script("{\"method\":\"exchangeCode\"}\n@wait buyCB 0.3\n{\"method\":\"saveArea\"}\n")
          .string());
  const ShellRun result = run(args);
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.err.find("timeout buyCB\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.out,  // the line after the wait never ran
            std::vector<std::string>{R"(callJS {"method":"exchangeCB","payResult":0})"});
}

TEST_F(TalvorShellTest, ABadBundleIsOneLineOnStderrAndStatus2) {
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
    const ShellRun result = run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("talvor-shell: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  const ShellRun missing = run({"--bundle", (env_.scratch("nowhere") / "none").string()});
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
}

TEST_F(TalvorShellTest, ARefusedLaunchEndsTheRunWithStatus4) {
  writeBundle({{"RefuseViewController", true}});
  auto args = baseArgs();
  args.push_back("--game");
  args.push_back(script("{\"method\":\"saveArea\"}\n").string());
  const ShellRun result = run(args);
  EXPECT_EQ(result.status, 4);
  EXPECT_TRUE(result.out.empty());
}

}  // namespace
