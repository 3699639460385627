// talvor-sandbox as a real process over loopback: its answers per path, its
// signature check against the fixed vectors, its record file and its
// misbehaviour settings. Requests are signed here with a signer of the
// test's own (plain byte order of keys, right for the SDK's lower-case
// keys), never with the sandbox's code.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/core/Crypto.h"
#include "platform/core/Json.h"
#include "platform/core/TextForm.h"
#include "sandbox/SandboxAuthcode.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using talvor_test::SandboxProcess;
using talvor_test::SandboxProcessOptions;

constexpr const char* kAppKey = "ry8C7CYiNX79xKE";
constexpr const char* kInit = "/sdk/v1/init/_do";
constexpr const char* kOrder = "/sdk/v1/order/_create";
constexpr const char* kLogin = "/sdk/v1/user/_login";
constexpr const char* kDevice = "/v2/Device/cl";
constexpr const char* kRunLog = "/v2/SdkRunLog/cl";
constexpr const char* kException = "/v2/SdkRunLog/exceptions";
constexpr const char* kRoleAction = "/v2/Game/roleActionCl";

// Sorts the pairs by key, writes "key=value&" for each and hashes that text with the app key
// added: tm=1 and app_id=A under the key k3y give md5Hex("app_id=A&tm=1&k3y"). The fields are a
// copy, so the sort leaves the caller's order alone. Values are signed as they are, before
// formBody turns "+" into "%2B".
std::string clientSign(Fields fields, const std::string& appKey) {
  std::sort(fields.begin(), fields.end());
  std::string text;
  for (const auto& [k, v] : fields) text += k + "=" + v + "&";
  return platform::md5Hex(text + appKey);
}

// The SDK's form body: pairs joined by "&", every "+" sent as "%2B".
std::string formBody(const Fields& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    body += k + "=" + v;
  }
  // The escape runs over the joined text, so a "+" in a key is covered too. "%" and "&" pass
  // unchanged, which means that an "&" in a value reaches the server as the start of another
  // field.
  std::string out;
  for (char c : body) out += c == '+' ? std::string("%2B") : std::string(1, c);
  return out;
}

Fields signedFields(Fields fields, const std::string& appKey = kAppKey) {
  // The argument is computed before the pair is added, so the sign does not cover itself. It ends
  // up as the last pair, and tests that alter it through back() depend on that.
  fields.emplace_back("sign", clientSign(fields, appKey));
  return fields;
}

struct Reply {
  bool answered = false;  // an HTTP answer arrived whole
  int status = 0;
  std::string body;
  platform::Json json;  // null when the body is not JSON
  // Gives -1 for a missing or non-integer "code", so the string "200" does not pass as 200.
  int code() const {
    const platform::Json* c = platform::member(json, "code");
    return c && c->is_number_integer() ? c->get<int>() : -1;
  }
  std::string msg() const { return platform::stringMember(json, "msg").value_or(""); }
  const platform::Json& data() const {
    // The method returns a reference, so a missing "data" needs an object that outlives the call;
    // one static null value serves all replies.
    static const platform::Json none;
    const platform::Json* d = platform::member(json, "data");
    return d ? *d : none;
  }
};

// Opens a new client for each request. Verification is off so that the same helper also reaches a
// sandbox with a self-signed certificate; ServesHttpsWithItsOwnCertificate tests verification with
// clients of its own.
Reply postTo(const SandboxProcess& sandbox, const std::string& path, const Fields& fields,
             int readTimeoutSeconds = 10) {
  httplib::Client client(sandbox.baseUrl());
  client.enable_server_certificate_verification(false);
  client.set_read_timeout(readTimeoutSeconds, 0);
  Reply reply;
  auto res = client.Post(path.c_str(), formBody(fields), "application/x-www-form-urlencoded");
  // There is no result after a connection error, a read timeout or a body cut short. The reply
  // then keeps answered at false, which the fault tests look for.
  if (!res) return reply;
  reply.answered = true;
  reply.status = res->status;
  reply.body = res->body;
  auto read = platform::readJson(res->body);
  if (read.value) reply.json = *read.value;
  return reply;
}

// RefusesWhatItCannotAccept removes md_id by its position, index 3, so a new order here needs a
// change there.
Fields initFields() {
  return {{"tm", "1700000000"},
          {"app_id", "102023"},
          {"cch_id", "761"},
          {"md_id", "md01"},
          {"idfa", "6D92078A-8246-4BA4-AE5B-76104861E7DC"},
          {"device_id", "dev-1"}};
}

Fields loginFields(const std::string& loginData) {
  return {{"tm", "1700000001"}, {"app_id", "102023"},   {"cch_id", "761"},
          {"md_id", "md01"},    {"device_id", "dev-1"}, {"cch_login_data", loginData}};
}

const char* kLoginData = "{\n  \"token\" : \"tk+1 \\/x\",\n  \"super_user_id\" : \"90017\"\n}";

// The first seven pairs end with order_money and app_order_no is the eighth, so resize(7) in
// RefusesWhatItCannotAccept gives an order without its number. Keep that order when adding fields.
Fields orderFields(const std::string& accessToken) {
  return {{"tm", "1700000002"},
          {"app_id", "102023"},
          {"cch_id", "761"},
          {"md_id", "md01"},
          {"device_id", "dev-1"},
          {"access_token", accessToken},
          {"order_money", "6"},
          {"app_order_no", "ORD-1"},
          {"role_name", "勇者"},
          {"role_level", "12"},
          {"role_id", "1234567"},
          {"sid", "3"},
          {"sname", "S3 风云"},
          {"app_subject", "60 Gems+"},
          {"app_ext", "ext {1}\nmore"},
          {"sdk_ver", "1.0.3"},
          {"os", "ios"},
          {"cch_pay_data", "{\n  \"dc_ver\" : \"1.0.3\"\n}"}};
}

Fields roleFields(const std::string& uinfo) {
  return {{"tm", "1700000003"},
          {"app_id", "102023"},
          {"cch_id", "761"},
          {"md_id", "md01"},
          {"device_id", "dev-1"},
          {"action", "create"},
          {"role_info", "{\n  \"roleId\" : \"1\",\n  \"roleLevel\" : 3\n}"},
          {"uinfo", uinfo}};
}

// Tries a bare TCP connect and sends no data. The socket is closed on success and failure alike,
// and SOCK_CLOEXEC keeps it out of programs the test process starts.
bool connects(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return ok;
}

// Holds the sandbox process of one test. start() must succeed before post() or login(), since both
// use sandbox_ without a check. A second start() launches the new process first and then drops the
// old one through the assignment. env_ is declared first, so it is destroyed after sandbox_.
class SandboxServerTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
  std::unique_ptr<SandboxProcess> sandbox_;

  // ASSERT_TRUE leaves only this helper, not the test. Callers therefore wrap the call in
  // ASSERT_NO_FATAL_FAILURE; without it a failed start would go on to post() with a null sandbox_.
  void start(std::vector<std::string> arguments = {}, bool tls = false,
             const std::string& appKey = kAppKey) {
    SandboxProcessOptions options;
    options.appKey = appKey;
    options.arguments = std::move(arguments);
    options.tls = tls;
    std::string error;
    sandbox_ = SandboxProcess::start(options, &error);
    ASSERT_TRUE(sandbox_) << error;
  }

  Reply post(const std::string& path, const Fields& fields, int readTimeoutSeconds = 10) {
    return postTo(*sandbox_, path, fields, readTimeoutSeconds);
  }

  // A verified login; returns its data object.
  platform::Json login() {
    // Signs under kAppKey, so it fits only a sandbox started with the default key. data() can
    // refer into the local reply; returning by value copies the object before the reply is gone.
    const Reply reply = post(kLogin, signedFields(loginFields(kLoginData)));
    EXPECT_EQ(reply.code(), 200) << reply.body;
    return reply.data();
  }
};

// Carries real values forward: the access_token from the login goes into the order and its uinfo
// into the role action, so the later steps also show that the sandbox accepts what it issued.
TEST_F(SandboxServerTest, AnswersTheSdkServerPathsEndToEnd) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_GT(sandbox_->port(), 0);

  const Reply init = post(kInit, signedFields(initFields()));
  ASSERT_EQ(init.code(), 200) << init.body;
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(init.msg(), "ok");
  const platform::Json& api = init.data()["api"];
  EXPECT_EQ(api["pay"]["cch_create_order"], sandbox_->url(kOrder));
  EXPECT_EQ(api["user"]["cch_login"], sandbox_->url(kLogin));

  const platform::Json data = login();
  const auto token = platform::stringMember(data, "access_token");
  const auto uinfo = platform::stringMember(data, "uinfo");
  ASSERT_TRUE(token && uinfo);
  EXPECT_FALSE(token->empty());
  EXPECT_EQ(uinfo->find_first_of("=/+"), std::string::npos) << "transport form: " << *uinfo;
  // Decodes uinfo with the app key. The user in it must come from kLoginData: super_user_id 90017
  // becomes uid "90017" and uname "player_90017".
  const auto user = sandbox::SandboxAuthcode::decode(*uinfo, kAppKey);
  ASSERT_TRUE(user) << *uinfo;
  const auto userJson = platform::readJson(*user);
  ASSERT_TRUE(userJson.value);
  EXPECT_EQ(*userJson.value, (platform::Json{{"uid", "90017"}, {"uname", "player_90017"}}));
  EXPECT_NE(login()["access_token"], *token) << "every login gets its own token";

  const Reply order = post(kOrder, signedFields(orderFields(*token)));
  ASSERT_EQ(order.code(), 200) << order.body;
  // Compares the whole object, so an extra member fails too. good_id contains order_money, 6
  // giving "sandbox.good.6". app_ext returns as remark with its line break, and the "+" in "60
  // Gems+" has survived the way through "%2B".
  EXPECT_EQ(order.data()["cch_data"], (platform::Json{{"good_id", "sandbox.good.6"},
                                                      {"good_name", "60 Gems+"},
                                                      {"game_order_sn", "ORD-1"},
                                                      {"money", "6"},
                                                      {"remark", "ext {1}\nmore"}}));

  const Reply role = post(kRoleAction, signedFields(roleFields(*uinfo)));
  EXPECT_EQ(role.code(), 200) << role.body;
}

TEST_F(SandboxServerTest, AnswersTheCollectPaths) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Fields report = signedFields({{"tm", "1"}, {"sdk_ver", "1.0.3"}, {"os", "iOS"}});
  const Reply device = post(kDevice, report);
  EXPECT_TRUE(device.answered);
  EXPECT_EQ(device.body, "ok") << "exactly the two bytes the SDK compares";
  for (const char* path : {kRunLog, kException}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(post(path, signedFields({{"tm", "1"}, {"action", "init"}})).code(), 200);
  }
  // Without the SDK configuration a report carries "tm" and "sign" only.
  EXPECT_EQ(post(kRunLog, signedFields({{"tm", "1"}})).code(), 200);
}

TEST_F(SandboxServerTest, RefusesWhatItCannotAccept) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string uinfo = *platform::stringMember(login(), "uinfo");
  Fields badSign = signedFields(initFields());
  // Swaps the first hex digit for a different one whatever it was, so the sign keeps its length
  // and form and only its value is wrong.
  badSign.back().second[0] = badSign.back().second[0] == '0' ? '1' : '0';
  Fields noMd = initFields();
  // Index 3 is md_id. The rest is signed after the removal, so the expected refusal is 4002 for
  // the missing field and not 4001 for the sign.
  noMd.erase(noMd.begin() + 3);
  Fields noOrderNumber = orderFields(*platform::stringMember(login(), "access_token"));
  noOrderNumber.resize(7);
  // Proper transport text, but encoded under another key. The request around it is signed
  // correctly, so only the uinfo can be the reason for 4005.
  const std::string foreignUinfo = sandbox::SandboxAuthcode::toTransport(
      sandbox::SandboxAuthcode::encode("{\"uid\":\"1\",\"uname\":\"x\"}", "another-key-123"));

  // The codes tell the refusals apart: 4001 for the sign, 4002 for a missing field, 4003 for an
  // unknown token, 4004 for unusable login data, 4005 for uinfo under another key and 404 for the
  // path. Apart from the 4001 cases every request is signed correctly, so the sign cannot be what
  // refuses it.
  const struct {
    const char* name;
    const char* path;
    Fields fields;
    int code;
  } cases[] = {
      {"altered sign", kInit, badSign, 4001},
      {"no sign", kInit, initFields(), 4001},
      {"signed under another key", kRunLog, signedFields({{"tm", "1"}}, "other"), 4001},
      {"bad sign on the device report", kDevice, {{"tm", "1"}, {"sign", "0"}}, 4001},
      {"init without md_id", kInit, signedFields(noMd), 4002},
      {"init without configuration", kInit, signedFields({{"tm", "1"}}), 4002},
      {"login data not JSON", kLogin, signedFields(loginFields("token=1")), 4004},
      {"login data without super_user_id", kLogin, signedFields(loginFields("{\"token\":\"t\"}")),
       4004},
      {"login data with an empty token", kLogin,
       signedFields(loginFields("{\"token\":\"\",\"super_user_id\":\"1\"}")), 4004},
      {"order with a token never issued", kOrder,
       signedFields(orderFields("sbx00000000000000000000000000000000")), 4003},
      {"order without app_order_no", kOrder, signedFields(noOrderNumber), 4002},
      {"role action with uinfo under another key", kRoleAction,
       signedFields(roleFields(foreignUinfo)), 4005},
      {"role action without uinfo", kRoleAction, signedFields({{"tm", "1"}}), 4002},
      {"unknown path", "/sdk/v1/nothing", signedFields({{"tm", "1"}}), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = post(c.path, c.fields);
    EXPECT_EQ(reply.code(), c.code) << reply.body;
    EXPECT_FALSE(reply.msg().empty());
  }
  EXPECT_EQ(post(kInit, badSign).msg(), "sign error");
  EXPECT_EQ(post(kRoleAction, signedFields(roleFields(uinfo))).code(), 200) << "control";
}

TEST_F(SandboxServerTest, AcceptsTheFixedSignatureVectors) {
  std::ifstream in(talvor_test::vectorsDirectory() / "sign.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto vectors = platform::readJson(text.str());
  ASSERT_TRUE(vectors.value);
  int posted = 0;
  for (const auto& v : (*vectors.value)["vectors"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    Fields fields;
    bool ampersand = false;
    for (auto it = v["params"].begin(); it != v["params"].end(); ++it) {
      fields.emplace_back(it.key(), platform::textForm(it.value()));
      ampersand |= fields.back().second.find('&') != std::string::npos;
    }
    // A value holding "&" cannot cross the wire as one field; the unit test
    // checks those vectors against the signer directly.
    if (ampersand) continue;
    // Each vector brings its own app key, which the sandbox takes at its start, so each one needs
    // a new process. The record check below expects this run's single request.
    ASSERT_NO_FATAL_FAILURE(start({}, false, v["app_key"].get<std::string>()));
    // Takes the sign from the vector and not from clientSign, so the server is checked against a
    // fixed value and the plain byte order used there plays no part.
    fields.emplace_back("sign", v["sign"].get<std::string>());
    EXPECT_EQ(post(kRunLog, fields).code(), 200);
    const auto records = sandbox_->recordsFor(kRunLog);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["signature_ok"], true);

    // Index 31 is the last of the 32 hex digits of an MD5. Changing that one digit must turn the
    // same request from accepted to 4001.
    fields.back().second[31] = fields.back().second[31] == 'a' ? 'b' : 'a';
    EXPECT_EQ(post(kRunLog, fields).code(), 4001);
    ++posted;
  }
  // Keeps the test from passing with little or nothing sent, since vectors with "&" are skipped
  // and an empty list would never enter the loop.
  EXPECT_GE(posted, 3);
}

TEST_F(SandboxServerTest, RecordsEveryRequestBeforeAnswering) {
  const auto folder = env_.scratch("content");
  std::ofstream(folder / "index.html") << "<html>game</html>";
  ASSERT_NO_FATAL_FAILURE(start({"--serve-dir", folder.string()}));
  // Taken after the start and before the first request, in milliseconds since the epoch like the
  // record's "time", so a correct record cannot be earlier.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();

  // The recorded field must equal this text exactly. Ordinary form decoding would fail here,
  // because it would turn the literal "%20" into a blank.
  const std::string odd = "a+b c\n{\"k\" : \"中文\"}\t%20";
  EXPECT_EQ(post(kRunLog, signedFields({{"tm", "5"}, {"action", odd}})).code(), 200);
  EXPECT_EQ(post(kInit, {{"tm", "5"}, {"sign", "nope"}}).code(), 4001);
  httplib::Client client(sandbox_->baseUrl());
  auto page = client.Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<html>game</html>");
  EXPECT_EQ(client.Get("/missing.html")->status, 404);

  // Read at once: a line is on disk before its answer leaves.
  const auto records = sandbox_->records();
  // Two posts and two GETs were sent, one of each unsuccessful, and all four must have a line.
  // Each was answered before the next was sent, so the order is fixed.
  ASSERT_EQ(records.size(), 4u);
  const platform::Json& first = records[0];
  EXPECT_EQ(first["path"], kRunLog);
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["fields"]["action"], odd) << "only %2B is turned back";
  EXPECT_EQ(first["fields"]["tm"], "5");
  EXPECT_TRUE(first["fields"].contains("sign"));
  EXPECT_NE(first["body"].get<std::string>().find("a%2Bb c\n{"), std::string::npos);
  EXPECT_EQ(first["signature_ok"], true);
  EXPECT_EQ(first["code"], 200);
  ASSERT_TRUE(first["time"].is_number_integer());
  EXPECT_GE(first["time"].get<int64_t>(), before);

  EXPECT_EQ(records[1]["path"], kInit);
  EXPECT_EQ(records[1]["signature_ok"], false);
  EXPECT_EQ(records[1]["code"], 4001);
  EXPECT_EQ(records[2]["method"], "GET");
  EXPECT_EQ(records[2]["path"], "/index.html");
  EXPECT_TRUE(records[2]["signature_ok"].is_null());
  EXPECT_EQ(records[3]["path"], "/missing.html");
}

TEST_F(SandboxServerTest, ListensOn127001Only) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(connects("127.0.0.1", sandbox_->port()));
  // Also a loopback address: a server bound to every address would take it.
  EXPECT_FALSE(connects("127.0.0.2", sandbox_->port()));
}

TEST_F(SandboxServerTest, HelpListsEveryFlagAndBadUsageGivesNoPortLine) {
  const auto help = SandboxProcess::run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* flag : {"--port",         "--app-key",
                           "--record",       "--serve-dir",
                           "--config",       "--max-runtime",
                           "--threads",      "--uname",
                           "--refuse-init",  "--refuse-device-report",
                           "--refuse-login", "--fail-login",
                           "--refuse-order", "--delay-ms",
                           "--non-json",     "--truncate-body",
                           "--huge-body",    "--never-answer",
                           "--fault-path",   "--tls-cert",
                           "--tls-key",      "--help"}) {
    // The added blank keeps a longer flag with the same beginning from counting as a match.
    EXPECT_NE(help.out.find(std::string(flag) + " "), std::string::npos) << flag;
  }
  // Exit status 2 stands for bad usage, here the missing app key, and 1 for a start that failed,
  // here on a certificate file that does not exist. The output must stay empty in both cases, so
  // that nothing can be read as a port.
  const auto bad = SandboxProcess::run({"--port", "0"});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.out, "");
  const auto badCert = SandboxProcess::run(
      {"--port", "0", "--app-key", "K", "--tls-cert", "/nonexistent.pem", "--tls-key", "/x"});
  EXPECT_EQ(badCert.exitStatus, 1);
  EXPECT_EQ(badCert.out, "");
}

TEST_F(SandboxServerTest, EndsByItselfAfterItsRunTime) {
  // Starts the process directly, because start() has no parameter for the run time. The limit is 1
  // second; the 15 seconds below only bound the wait on a slow machine.
  SandboxProcessOptions options;
  options.appKey = kAppKey;
  options.maxRuntimeSeconds = 1;
  auto sandbox = SandboxProcess::start(options);
  ASSERT_TRUE(sandbox);
  EXPECT_EQ(sandbox->waitForExit(std::chrono::seconds(15)), 0);
}

TEST_F(SandboxServerTest, RefusesInitAndDeviceReportTheGivenNumberOfTimes) {
  const auto config = env_.scratch("config") / "sandbox.conf";
  std::ofstream(config) << "# from a file\nrefuse-init 2\n";
  // One count comes from the file and the other from the command line, and both must hold in the
  // same run. They are separate: three inits give 5000, 5000, 200, and the first device report
  // after them is still refused.
  ASSERT_NO_FATAL_FAILURE(start({"--config", config.string(), "--refuse-device-report", "1"}));
  std::vector<int> codes;
  for (int i = 0; i < 3; ++i) codes.push_back(post(kInit, signedFields(initFields())).code());
  EXPECT_EQ(codes, (std::vector<int>{5000, 5000, 200}));
  const Reply refused = post(kDevice, signedFields({{"tm", "1"}}));
  EXPECT_NE(refused.body, "ok");
  EXPECT_EQ(refused.code(), 5000);
  EXPECT_EQ(post(kDevice, signedFields({{"tm", "2"}})).body, "ok");
}

TEST_F(SandboxServerTest, RefusesLoginsAndOrdersAndKnowsTokensOfEarlierRuns) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string token = *platform::stringMember(login(), "access_token");
  // Ends the first process before the second starts, so the token is all that carries over.
  sandbox_.reset();

  // The SDK keeps its token across launches; a new run with the same key
  // still knows it, and the setting refuses the order itself.
  ASSERT_NO_FATAL_FAILURE(start({"--refuse-login", "--refuse-order"}));
  const Reply login = post(kLogin, signedFields(loginFields(kLoginData)));
  EXPECT_EQ(login.code(), 5000);
  EXPECT_FALSE(login.msg().empty());
  // Expects 5000 and not 4003, the code for an unknown token.
  const Reply order = post(kOrder, signedFields(orderFields(token)));
  EXPECT_EQ(order.code(), 5000) << order.body;
}

TEST_F(SandboxServerTest, FailedLoginClosesTheConnectionUnanswered) {
  ASSERT_NO_FATAL_FAILURE(start({"--fail-login"}));
  const Reply login = post(kLogin, signedFields(loginFields(kLoginData)));
  EXPECT_FALSE(login.answered);
  // The record shows that the request arrived and was dropped, which the client alone could not
  // tell from a request that never got there.
  const auto records = sandbox_->recordsFor(kLogin);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["fault"], platform::Json::array({"closed"}));
  EXPECT_TRUE(records[0]["answer"].is_null());
  EXPECT_EQ(post(kInit, signedFields(initFields())).code(), 200) << "other paths still answer";
}

TEST_F(SandboxServerTest, AnswerFaults) {
  // A body cut short gives no result from Post, so --truncate-body counts as unanswered and its
  // content is not checked. Only --huge-body has an exact size, 1024 * 1024 = 1048576 bytes.
  const struct {
    const char* flag;
    bool answered;
    size_t size;  // 0: any
  } cases[] = {
      {"--non-json", true, 0},
      {"--huge-body", true, 1024 * 1024},
      {"--truncate-body", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    ASSERT_NO_FATAL_FAILURE(start({c.flag}));
    const Reply init = post(kInit, signedFields(initFields()));
    EXPECT_EQ(init.answered, c.answered);
    if (c.answered) {
      EXPECT_TRUE(init.json.is_null()) << "not JSON: " << init.body.substr(0, 80);
      EXPECT_FALSE(init.body.empty());
    }
    if (c.size) {
      EXPECT_EQ(init.body.size(), c.size);
    }
  }
  // The device report's "ok" is not JSON to begin with and stays.
  ASSERT_NO_FATAL_FAILURE(start({"--non-json"}));
  EXPECT_EQ(post(kDevice, signedFields({{"tm", "1"}})).body, "ok");
}

TEST_F(SandboxServerTest, AnswersLateWithADelay) {
  ASSERT_NO_FATAL_FAILURE(start({"--delay-ms", "300", "--fault-path", kInit}));
  // A steady clock cannot be set back during the wait. Only the lower bound is checked, since a
  // busy machine may add time of its own.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(post(kInit, signedFields(initFields())).code(), 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  const auto records = sandbox_->recordsFor(kInit);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["fault"], platform::Json::array({"delayed"}));
  EXPECT_FALSE(sandbox_->recordsFor(kInit).empty());
  EXPECT_EQ(post(kDevice, signedFields({{"tm", "1"}})).body, "ok");
}

TEST_F(SandboxServerTest, NeverAnswersOnlyTheFaultPathAndStillStopsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start({"--never-answer", "--fault-path", kDevice}));
  // No answer will come, so the client's read timeout ends the wait; 1 second instead of the
  // default 10 keeps the test short.
  const Reply device = post(kDevice, signedFields({{"tm", "1"}}), /*readTimeoutSeconds=*/1);
  EXPECT_FALSE(device.answered);
  EXPECT_EQ(post(kInit, signedFields(initFields())).code(), 200);
  EXPECT_EQ(sandbox_->recordsFor(kDevice).at(0)["fault"], platform::Json::array({"never"}));
  // A held request must not keep the server from ending.
  EXPECT_EQ(sandbox_->stop(), 0);
}

TEST_F(SandboxServerTest, ServesHttpsWithItsOwnCertificate) {
  ASSERT_NO_FATAL_FAILURE(start({}, /*tls=*/true));
  ASSERT_EQ(sandbox_->baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  // This request goes through postTo, which does not verify. The two clients below do: with
  // default trust the request must fail, and with the sandbox's certificate named as the CA file
  // it must succeed.
  const Reply init = post(kInit, signedFields(initFields()));
  ASSERT_EQ(init.code(), 200) << init.body;
  EXPECT_EQ(init.data()["api"]["pay"]["cch_create_order"], sandbox_->url(kOrder));

  httplib::Client untrusting(sandbox_->baseUrl());
  untrusting.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusting.Post(kRunLog, formBody(signedFields({{"tm", "1"}})),
                               "application/x-www-form-urlencoded"))
      << "a self-signed certificate is not trusted by default";

  httplib::Client trusting(sandbox_->baseUrl());
  trusting.set_ca_cert_path(sandbox_->certificateFile().c_str());
  trusting.enable_server_certificate_verification(true);
  auto res = trusting.Post(kRunLog, formBody(signedFields({{"tm", "1"}})),
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
