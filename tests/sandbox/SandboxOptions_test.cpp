/*
 * Feeds argument lists and config files to SandboxOptions::parse and checks the settings, error
 * text and help flag it returns. An empty error means the arguments were accepted, so the tests
 * that read settings assert that first. The fixture writes config texts to scratch files, which
 * lets a test mix file and command-line settings.
 */
#include "sandbox/SandboxOptions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestEnvironment.h"

namespace {

using sandbox::SandboxOptions;

class SandboxOptionsTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;

  // The counter rises before use, so a test's files are c1.conf, c2.conf and so on, and a second
  // call does not overwrite the first. The temporary stream closes at the end of its statement, so
  // the text is written out before the parser gets the path.
  std::string configFile(const std::string& text) {
    const auto path = env_.scratch("config") / ("c" + std::to_string(++files_) + ".conf");
    std::ofstream(path) << text;
    return path.string();
  }

  int files_ = 0;
};

TEST_F(SandboxOptionsTest, ReadsFlagsAndDefaults) {
  // Mixes both ways to give a value, "--port=8123" and "--app-key K". The repeated --fault-path
  // adds to the list in order and does not replace the earlier path.
  const auto parsed = SandboxOptions::parse(
      {"--app-key", "K", "--port=8123", "--refuse-init", "2", "--fail-login", "--fault-path",
       "/v2/Device/cl", "--fault-path", "/sdk/v1/init/_do", "--delay-ms", "250"});
  ASSERT_EQ(parsed.error, "");
  const auto& s = parsed.settings;
  EXPECT_EQ(s.appKey, "K");
  EXPECT_EQ(s.port, 8123);
  EXPECT_EQ(s.refuseInit, 2);
  EXPECT_TRUE(s.failLogin);
  EXPECT_FALSE(s.refuseLogin);
  EXPECT_EQ(s.delayMs, 250);
  EXPECT_EQ(s.faultPaths, (std::vector<std::string>{"/v2/Device/cl", "/sdk/v1/init/_do"}));
  EXPECT_EQ(s.maxRuntimeSeconds, 300) << "the server must always end by itself";
  EXPECT_EQ(s.recordFile, std::nullopt);
}

TEST_F(SandboxOptionsTest, ConfigFileHoldsTheSameSettingsAndLaterFlagsWin) {
  // Each line has another accepted form: "=" between blanks, a blank alone, a bare switch, "="
  // after an indent and before a comment, and a switch set to "true".
  const std::string file = configFile(
      "# sandbox for the demo\n"
      "app-key = FROMFILE\n"
      "refuse-device-report 3\n"
      "never-answer\n"
      "  delay-ms=40   # late\n"
      "refuse-order true\n");
  const auto parsed = SandboxOptions::parse({"--config", file, "--refuse-device-report", "1"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.settings.appKey, "FROMFILE");
  EXPECT_EQ(parsed.settings.refuseDeviceReport, 1);
  EXPECT_TRUE(parsed.settings.neverAnswer);
  EXPECT_TRUE(parsed.settings.refuseOrder);
  EXPECT_EQ(parsed.settings.delayMs, 40);
}

TEST_F(SandboxOptionsTest, RefusesWhatItCannotHonour) {
  // The bad setting is on the second line, so ":2: --port" shows that lines are counted from 1.
  const std::string badLine = configFile("app-key K\nport eighty\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* fragment;
  } cases[] = {
      {"no app key", {"--port", "0"}, "--app-key is required"},
      {"unknown flag", {"--app-key", "K", "--frobnicate"}, "unknown setting"},
      {"port not a number", {"--app-key", "K", "--port", "x"}, "--port"},
      {"port out of range", {"--app-key", "K", "--port", "70000"}, "--port"},
      {"no run-time limit", {"--app-key", "K", "--max-runtime", "0"}, "--max-runtime"},
      {"value missing", {"--app-key"}, "--app-key expects"},
      {"switch with a value", {"--app-key", "K", "--non-json=maybe"}, "takes no value"},
      {"half a TLS pair", {"--app-key", "K", "--tls-cert", "c.pem"}, "go together"},
      {"two body faults", {"--app-key", "K", "--huge-body", "--never-answer"}, "choose one"},
      {"refuse and fail login", {"--app-key", "K", "--refuse-login", "--fail-login"}, "exclude"},
      {"bare argument", {"--app-key", "K", "extra"}, "unexpected argument"},
      {"missing config", {"--config", "/nonexistent/sandbox.conf"}, "cannot read config"},
      {"bad config line", {"--config", badLine}, ":2: --port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = SandboxOptions::parse(c.args);
    EXPECT_NE(parsed.error.find(c.fragment), std::string::npos) << parsed.error;
  }
}

TEST_F(SandboxOptionsTest, HelpNeedsNoOtherSetting) {
  const auto parsed = SandboxOptions::parse({"--help"});
  EXPECT_TRUE(parsed.help);
  EXPECT_EQ(parsed.error, "");
}

}  // namespace
