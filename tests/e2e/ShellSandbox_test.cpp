// End to end with the real binaries: talvor-shell plays a game script
// against talvor-sandbox, which checks every signature with its own signer.
// The roads of a login and a purchase, a logout started inside the channel,
// a refused order, and second runs on the same data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/Json.h"
#include "platform/core/TextForm.h"
#include "tests/support/AppShellProcess.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::Json;
using talvor_test::AppShellProcess;
using talvor_test::AppShellRun;
using talvor_test::SandboxProcess;

constexpr const char* kAppKey = "Tv8kQ2mZr5Lw9Xa";

constexpr const char* kLoginPath = "/sdk/v1/user/_login";
constexpr const char* kOrderPath = "/sdk/v1/order/_create";
constexpr const char* kInitPath = "/sdk/v1/init/_do";
constexpr const char* kRolePath = "/v2/Game/roleActionCl";
constexpr const char* kExceptionPath = "/v2/SdkRunLog/exceptions";

constexpr const char* kLoginLines = R"({"method":"goLogin"}
@wait setStatusBar 5
@wait loginCB 15
)";
constexpr const char* kPurchaseLines =
    R"({"method":"goPurchase","itemPrice":"6","itemName":"60 gems","orderId":"ord-e2e-1","name":"\\u4E2D","level":"12abc","playerId":"1001","serverId":"3","serverName":"Dawn","reserved":"a+b%20c","itemSDKId":"gem.60"}
@wait buyCB 15
)";

// The "callJS" replies of a run, parsed, oldest first.
std::vector<Json> replies(const AppShellRun& run) {
  std::vector<Json> out;
  for (const auto& line : run.out) {
    if (line.rfind("callJS ", 0) != 0) continue;
    auto read = platform::readJson(line.substr(7));
    if (read.value) out.push_back(*read.value);
  }
  return out;
}

std::vector<std::string> methods(const std::vector<Json>& replies) {
  std::vector<std::string> out;
  for (const auto& reply : replies) out.push_back(reply.value("method", ""));
  return out;
}

const Json* findReply(const std::vector<Json>& replies, const std::string& method) {
  for (const auto& reply : replies) {
    if (reply.value("method", "") == method) return &reply;
  }
  return nullptr;
}

std::string field(const Json& record, const char* name) {
  return platform::stringMember(record.value("fields", Json::object()), name).value_or("(none)");
}

// The access tokens the sandbox issued, from its login answers.
std::vector<std::string> issuedTokens(const SandboxProcess& sandbox) {
  std::vector<std::string> tokens;
  for (const auto& record : sandbox.recordsFor(kLoginPath)) {
    auto answer = platform::readJson(record.value("answer", ""));
    if (!answer.value) continue;
    const Json* data = platform::member(*answer.value, "data");
    if (!data) continue;
    if (auto token = platform::stringMember(*data, "access_token")) tokens.push_back(*token);
  }
  return tokens;
}

class ShellSandboxTest : public ::testing::Test {
 protected:
  ShellSandboxTest() {
    web_ = env_.scratch("web");
    std::ofstream(web_ / "index.html") << "<!DOCTYPE html><title>e2e</title>";
    // Each test has its own bundle identifier, hence its own keychain items
    // even in a shared Secret Service.
    std::random_device random;
    identifier_ = "com.talvor.e2e.t" + std::to_string(random()) + std::to_string(random());
    data_ = env_.scratch("data") / "app";
  }

  std::unique_ptr<SandboxProcess> startSandbox(std::vector<std::string> flags = {}) {
    talvor_test::SandboxProcessOptions options;
    options.appKey = kAppKey;
    options.maxRuntimeSeconds = 120;
    options.arguments = {"--serve-dir", web_.string()};
    options.arguments.insert(options.arguments.end(), flags.begin(), flags.end());
    std::string error;
    auto sandbox = SandboxProcess::start(options, &error);
    EXPECT_TRUE(sandbox) << error;
    return sandbox;
  }

  // Plays `script` with a bundle whose SDK server is `sdk` and collect
  // server `collect` (the entry page comes from `sdk`).
  AppShellRun play(const std::string& script, const SandboxProcess& sdk,
                   const SandboxProcess& collect, const Json& profile = Json::object()) {
    const auto run_dir = env_.scratch("run" + std::to_string(++runs_));
    const auto bundle = run_dir / "bundle";
    AppShellProcess::writeBundle(bundle, identifier_,
                                 {{"GameURL", sdk.url("/index.html")},
                                  {"SDKBaseURL", sdk.baseUrl()},
                                  {"CollectBaseURL", collect.baseUrl()},
                                  {"AppKey", kAppKey}},
                                 profile);
    std::ofstream(run_dir / "game.txt") << script;
    AppShellRun run =
        AppShellProcess::run({"--bundle", bundle.string(), "--data-dir", data_.string(), "--game",
                              (run_dir / "game.txt").string(), "--linger", "0.3"},
                             run_dir);
    all_err_ += run.err;
    return run;
  }

  // No log line of any run holds an access token the sandbox issued, nor the app key.
  void expectNoSecretsInTheLogs(const std::vector<std::string>& tokens) {
    EXPECT_EQ(all_err_.find(kAppKey), std::string::npos);
    for (const auto& token : tokens) {
      ASSERT_FALSE(token.empty());
      EXPECT_EQ(all_err_.find(token), std::string::npos) << token;
    }
  }

  // Every run ended cleanly: no sanitizer spoke up, at exit either.
  void expectCleanRuns() {
    for (const char* report :
         {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"}) {
      EXPECT_EQ(all_err_.find(report), std::string::npos) << all_err_;
    }
  }

  static void expectEverySignatureChecksOut(const SandboxProcess& sandbox) {
    for (const auto& record : sandbox.records()) {
      if (record.value("method", "") != "POST") continue;
      EXPECT_EQ(record.value("signature_ok", Json()), true) << record.dump();
    }
  }

  talvor_test::TestEnvironment env_;
  std::filesystem::path web_;
  std::filesystem::path data_;
  std::string identifier_;
  std::string all_err_;
  int runs_ = 0;
};

TEST_F(ShellSandboxTest, TheRoadsOfALoginAPurchaseAndAChannelLogout) {
  auto sandbox = startSandbox();
  ASSERT_TRUE(sandbox);
  const std::string script =
      std::string(kLoginLines) +
      R"({"method":"invokeLog","type":"CreateRole","roleId":1001,"playerName":"Aster","level":"1","serverId":"3","serverName":"Dawn","vipLevel":"0","partyName":""}
{"method":"invokeLog","type":"PlayerLevelUp","roleId":1001,"playerName":"Aster","level":"2","serverId":"3","serverName":"Dawn","vipLevel":"0","partyName":""}
)" + kPurchaseLines +
      R"(!channel-logout
@wait onGoLogout 15
)";
  const AppShellRun run = play(script, *sandbox, *sandbox);
  ASSERT_EQ(run.status, 0) << run.err;

  const auto got = replies(run);
  EXPECT_EQ(methods(got),
            (std::vector<std::string>{"setStatusBar", "loginCB", "buyCB", "onGoLogout"}));
  const auto tokens = issuedTokens(*sandbox);
  ASSERT_EQ(tokens.size(), 1u);
  const Json* login = findReply(got, "loginCB");
  ASSERT_TRUE(login);
  EXPECT_EQ(*login, (Json{{"method", "loginCB"},
                          {"verify_token", tokens[0]},
                          {"login_ext", {{"app_id", 102023}, {"cch_id", 761}}}}));
  const Json* buy = findReply(got, "buyCB");
  ASSERT_TRUE(buy);
  EXPECT_EQ(*buy, (Json{{"method", "buyCB"}, {"payResult", 0}, {"payResultMsg", ""}}));
  // The logout came from inside the channel: the game never asked.
  EXPECT_NE(run.err.find("[channel] the player logs out"), std::string::npos);

  // What reached the servers, signed.
  expectEverySignatureChecksOut(*sandbox);
  const auto orders = sandbox->recordsFor(kOrderPath);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(field(orders[0], "access_token"), tokens[0]);
  EXPECT_EQ(field(orders[0], "order_money"), "6");
  EXPECT_EQ(field(orders[0], "app_order_no"), "ord-e2e-1");
  EXPECT_EQ(field(orders[0], "role_name"), "中");
  EXPECT_EQ(field(orders[0], "role_level"), "12");
  EXPECT_EQ(field(orders[0], "app_ext"), "a b c");
  EXPECT_EQ(orders[0].value("code", Json()), 200);
  const auto roles = sandbox->recordsFor(kRolePath);
  // Two requests in flight at once: either may arrive first.
  std::vector<std::string> actions;
  for (const auto& role : roles) actions.push_back(field(role, "action"));
  std::sort(actions.begin(), actions.end());
  EXPECT_EQ(actions, (std::vector<std::string>{"create", "up_level"}));
  for (const auto& role : roles) EXPECT_EQ(role.value("code", Json()), 200) << role.dump();
  EXPECT_EQ(sandbox->recordsFor("/index.html").size(), 1u);  // the entry page over http
  expectNoSecretsInTheLogs(tokens);
  expectCleanRuns();
}

TEST_F(ShellSandboxTest, ARefusedOrderAnswersBuyCBMinus1) {
  auto sandbox = startSandbox({"--refuse-order"});
  ASSERT_TRUE(sandbox);
  const AppShellRun run = play(std::string(kLoginLines) + kPurchaseLines, *sandbox, *sandbox);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto got = replies(run);
  const Json* buy = findReply(got, "buyCB");
  ASSERT_TRUE(buy);
  EXPECT_EQ(*buy, (Json{{"method", "buyCB"}, {"payResult", -1}, {"payResultMsg", ""}}));
  EXPECT_NE(run.err.find("errorMsg "), std::string::npos);  // the reason stays in the log
  // The refusal is reported to the collect server as an exception.
  const auto exceptions = sandbox->recordsFor(kExceptionPath);
  ASSERT_FALSE(exceptions.empty());
  EXPECT_EQ(field(exceptions.back(), "action"), "error_pay");
  expectEverySignatureChecksOut(*sandbox);
  expectNoSecretsInTheLogs(issuedTokens(*sandbox));
  expectCleanRuns();
}

TEST_F(ShellSandboxTest, LaterRunsOnTheSameDataFolderReuseTheStoredState) {
  auto sandbox = startSandbox();
  ASSERT_TRUE(sandbox);
  const AppShellRun first = play(kLoginLines, *sandbox, *sandbox);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto tokens = issuedTokens(*sandbox);
  ASSERT_EQ(tokens.size(), 1u);
  const std::string deviceID = field(sandbox->recordsFor(kLoginPath)[0], "device_id");

  // Second run: no login, yet the order carries the stored access token,
  // which the sandbox accepts, and the same device id.
  const AppShellRun second = play(std::string("@sleep 1\n") + kPurchaseLines, *sandbox, *sandbox);
  ASSERT_EQ(second.status, 0) << second.err;
  const auto secondReplies = replies(second);
  const Json* buy = findReply(secondReplies, "buyCB");
  ASSERT_TRUE(buy);
  EXPECT_EQ((*buy)["payResult"], 0);
  const auto orders = sandbox->recordsFor(kOrderPath);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(field(orders[0], "access_token"), tokens[0]);
  EXPECT_EQ(field(orders[0], "device_id"), deviceID);
  EXPECT_EQ(sandbox->recordsFor(kLoginPath).size(), 1u);

  // Third run: this SDK server refuses every init, so nothing new is
  // stored; the login still goes to the login URL stored by the first run.
  auto refusing = startSandbox({"--refuse-init", "1000"});
  ASSERT_TRUE(refusing);
  const AppShellRun third = play(kLoginLines, *refusing, *refusing);
  ASSERT_EQ(third.status, 0) << third.err;
  ASSERT_FALSE(refusing->recordsFor(kInitPath).empty());
  for (const auto& init : refusing->recordsFor(kInitPath))
    EXPECT_NE(init.value("code", Json()), 200);
  const auto logins = sandbox->recordsFor(kLoginPath);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(field(logins[1], "device_id"), deviceID);
  const auto newTokens = issuedTokens(*sandbox);
  const auto thirdReplies = replies(third);
  const Json* login = findReply(thirdReplies, "loginCB");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->value("verify_token", ""), newTokens.back());

  expectEverySignatureChecksOut(*sandbox);
  expectEverySignatureChecksOut(*refusing);
  expectNoSecretsInTheLogs(newTokens);
  expectCleanRuns();
}

}  // namespace
