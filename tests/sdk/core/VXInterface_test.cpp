/*
 * Tests the requests the SDK sends and how it handles their answers, using a fake transport and
 * virtual time. A test starts a call, inspects the recorded form fields, then answers or fails the
 * request and runs the main queue, where the result is delivered. The calls build on stored state:
 * init saves the login and order URLs, login saves the token and user info, and orders and role
 * reports need them. Many cases cover one shared rule: a field list ends at its first missing
 * value, yet the request is still signed and sent.
 */
#include "sdk/VXInterface.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/Json.h"
#include "sdk/BasicParamete.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXTools.h"
#include "tests/sdk/core/SdkCoreFixture.h"

namespace {

using platform::Json;
using sdkcore_test::kAppKey;
using sdkcore_test::keysOf;
using sdkcore_test::kNowText;
using talvor::VXInterface;
using talvor::VXTools;
using Fields = std::map<std::string, std::string>;
using Keys = std::vector<std::string>;

// Full URLs for the addresses a test must match exactly. The order and login hosts differ from the
// configured base because those two addresses are read from storage, where init puts them.
constexpr const char* kInitURL = "https://sdk.test/sdk/v1/init/_do";
constexpr const char* kOrderURL = "https://pay.test/order";
constexpr const char* kLoginURL = "https://user.test/login";
constexpr const char* kRunLogPath = "/v2/SdkRunLog/cl";
constexpr const char* kDevicePath = "/v2/Device/cl";
constexpr const char* kExceptionPath = "/v2/SdkRunLog/exceptions";
constexpr const char* kRolePath = "/v2/Game/roleActionCl";

// Expected keys are written in sending order for readability, while keysOf() returns them in byte
// order, so they are sorted before comparison.
Keys sorted(Keys keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Counts the calls as well as keeping the last one, so a callback that runs twice or not at all is
// noticed.
struct RegisterResult {
  int calls = 0;
  bool ok = false;
  std::optional<std::string> message;
  bool onMainThread = false;
};

// Serves both order and login: an order fills data, a login fills value, and error is shared. The
// optionals matter, since the SDK also produces the literal text "(null)".
struct TextResult {
  int calls = 0;
  std::optional<Json> data;
  std::optional<std::string> value;
  std::optional<std::string> error;
};

class VXInterfaceTest : public sdkcore_test::SdkCoreTest {
 public:
  void SetUp() override { configure(); }

  std::shared_ptr<VXInterface> api() { return VXInterface::manager(); }

  // Stands in for an accepted init, so that login and order tests need no init request of their
  // own.
  void storeURLs() {
    defaults_->setObject(talvor::kTalvorCreateOrderKey, kOrderURL);
    defaults_->setObject(talvor::kChannelLoginKey, kLoginURL);
  }

  // The one request to `url`, its fields checked against the independent signer.
  size_t onlyRequestTo(const std::string& url) {
    std::vector<size_t> found = requestsTo(url);
    EXPECT_EQ(found.size(), 1u) << url;
    // The check above does not stop the test, so index 0 is returned to keep the access below
    // within the list.
    if (found.empty()) return 0;
    const Fields fields = fieldsOf(found[0]);
    EXPECT_EQ(fields.at("sign"), sdkcore_test::referenceSign(fields, kAppKey));
    EXPECT_EQ(transport_->request(found[0]).method, "POST");
    return found[0];
  }

  // The actions of the run-log points sent so far.
  std::vector<std::string> points() {
    std::vector<std::string> actions;
    for (size_t i : requestsTo(kRunLogPath)) actions.push_back(fieldsOf(i).at("action"));
    return actions;
  }

  // The result is written when the answer is processed, so the object behind the pointer has to
  // live until the main queue has run.
  void registerNow(RegisterResult* out) {
    api()->SDKRegister([out](bool ok, const std::optional<std::string>& message) {
      ++out->calls;
      out->ok = ok;
      out->message = message;
      out->onMainThread = platform::Environment::current().mainQueue().isMainThread();
    });
  }

  // The default extra text contains a blank and an "=", so the parser and the signature meet both
  // in ordinary cases.
  void order(TextResult* out, std::optional<std::string> orderNumber = "ORD-1",
             std::optional<std::string> ext = "ext x=1") {
    api()->channelCreateOrder(
        6.0, "60 Gems", orderNumber, "勇者", 12, "1234567", 3, "S3 风云", ext,
        [out](const std::optional<Json>& data, const std::optional<std::string>& error) {
          ++out->calls;
          out->data = data;
          out->error = error;
        });
  }

  void login(TextResult* out) {
    api()->checkChannelLogin(
        {{"token", "channel-token"}, {"super_user_id", "42"}},
        [out](const std::optional<std::string>& token, const std::optional<std::string>& error) {
          ++out->calls;
          out->value = token;
          out->error = error;
        });
  }

  // Saved in encoded form because role reports send the stored text as their uinfo field, which
  // the receiver decodes with the app key. The key must therefore be set first, as SetUp does.
  void storeUserInfo() {
    VXTools::saveLoginUserInfo(VXTools::encodeString("{\"uid\":\"u-77\",\"uname\":\"player\"}"));
  }

  void roleAction(int32_t code, std::optional<std::string> roleName = "勇者") {
    api()->updataRoleAction(code, "1234567", roleName, 12, 3, "S3", "100", 5, "party", "extra");
  }
};

// ---- Init --------------------------------------------------------------------

TEST_F(VXInterfaceTest, InitSendsItsFieldsAfterTheInitPoint) {
  RegisterResult result;
  registerNow(&result);
  EXPECT_EQ(points(), std::vector<std::string>{"init"});
  const size_t init = onlyRequestTo(kInitURL);
  // Indexes follow the sending order, so a larger one means that the init point went out first.
  EXPECT_GT(init, requestsTo(kRunLogPath)[0]);
  const Fields fields = fieldsOf(init);
  EXPECT_EQ(keysOf(fields), sorted({"tm", "app_id", "cch_id", "md_id", "idfa", "idfv", "device_id",
                                    "sdk_ver", "app_ver", "app_vercode", "app_device", "sign"}));
  EXPECT_EQ(fields.at("tm"), kNowText);
  EXPECT_EQ(fields.at("app_id"), "102023");
  EXPECT_EQ(fields.at("idfa"), sdkcore_test::kIDFA);
  EXPECT_EQ(fields.at("device_id"), talvor::BasicParamete::deviceID());
  EXPECT_EQ(fields.at("app_ver"), "2.4.1");
  EXPECT_EQ(fields.at("app_vercode"), "241");
  // The request has no answer yet, so the callback must not have run.
  EXPECT_EQ(result.calls, 0);
}

// The fields are added in a fixed order, and the first one without a value ends the list even if
// later ones have values. Without a vendor id, for instance, the device id and SDK version are
// dropped too, though both are known. The signature is added after the cut.
TEST_F(VXInterfaceTest, InitFieldListEndsAtTheFirstMissingValue) {
  const struct {
    const char* name;
    std::function<void(VXInterfaceTest*)> arrange;
    Keys keys;
  } cases[] = {
      {"no configuration",
       [](VXInterfaceTest* t) {
         t->configure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(kAppKey));
       },
       {"tm", "sign"}},
      {"no vendor id",
       [](VXInterfaceTest* t) {
         Json profile = defaultProfile();
         profile.erase("IDFV");
         profile["NoIDFV"] = true;
         t->installDevice(profile);
       },
       {"tm", "app_id", "cch_id", "md_id", "idfa", "sign"}},
      {"no short version",
       [](VXInterfaceTest* t) {
         t->installBundle({{"CFBundleIdentifier", "a.b"}, {"CFBundleVersion", "1"}},
                          defaultSettings());
       },
       {"tm", "app_id", "cch_id", "md_id", "idfa", "idfv", "device_id", "sdk_ver", "sign"}},
      {"no build version",
       [](VXInterfaceTest* t) {
         t->installBundle({{"CFBundleIdentifier", "a.b"}, {"CFBundleShortVersionString", "1"}},
                          defaultSettings());
       },
       {"tm", "app_id", "cch_id", "md_id", "idfa", "idfv", "device_id", "sdk_ver", "app_ver",
        "sign"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one environment, so the complete setup is restored before each one takes
    // something away.
    configure();
    installBundle(defaultInfo(), defaultSettings());
    installDevice(defaultProfile());
    c.arrange(this);
    const size_t before = transport_->count();
    RegisterResult result;
    registerNow(&result);
    // Init sends its point first and its own request second, so the newest request is the one to
    // inspect. The next check requires that at least two were added.
    const size_t init = transport_->count() - 1;
    ASSERT_GT(init, before);
    EXPECT_EQ(transport_->request(init).url, kInitURL);
    EXPECT_EQ(keysOf(fieldsOf(init)), sorted(c.keys));
  }
}

// The code in the body decides, not the HTTP status. It is read leniently: " +200ok" counts as 200
// because reading stops at the first non-digit, 200.9 is cut to 200, and "x200" yields no number.
// An accepted answer without usable URLs still succeeds and leaves the stored ones as they were.
TEST_F(VXInterfaceTest, InitAnswers) {
  const std::string urls =
      "\"data\":{\"api\":{\"pay\":{\"cch_create_order\":\"https://pay.test/new\"},"
      "\"user\":{\"cch_login\":\"https://user.test/new\"}}}";
  const struct {
    const char* name;
    long status;
    std::optional<std::string> body;  // nullopt: transport failure
    bool ok;
    std::optional<std::string> message;
    bool storesURLs;
  } cases[] = {
      {"accepted", 200, "{\"code\":200," + urls + "}", true, std::nullopt, true},
      {"status 500 accepted", 500, "{\"code\":200," + urls + "}", true, std::nullopt, true},
      {"code text", 200, "{\"code\":\"200\"," + urls + "}", true, std::nullopt, true},
      {"code text with blanks and tail", 200, "{\"code\":\" +200ok\"}", true, std::nullopt, false},
      {"code float", 200, "{\"code\":200.9}", true, std::nullopt, false},
      {"code 201", 200, "{\"code\":201,\"msg\":\"refused\"," + urls + "}", false, "refused", false},
      {"no code", 200, "{\"msg\":\"no code\"}", false, "no code", false},
      {"code null", 200, "{\"code\":null,\"msg\":\"m\"}", false, "m", false},
      {"code object", 200, "{\"code\":{\"v\":200}}", false, std::nullopt, false},
      {"code text without number", 200, "{\"code\":\"x200\"}", false, std::nullopt, false},
      {"msg not a text", 200, "{\"code\":1,\"msg\":7}", false, std::nullopt, false},
      {"array answer", 200, "[{\"code\":200}]", false, std::nullopt, false},
      {"not JSON", 200, "<html>", false, std::nullopt, false},
      {"empty body", 200, "", false, std::nullopt, false},
      {"accepted, URL a number", 200,
       "{\"code\":200,\"data\":{\"api\":{\"pay\":{\"cch_create_order\":5}}}}", true, std::nullopt,
       false},
      {"accepted, data not an object", 200, "{\"code\":200,\"data\":[1]}", true, std::nullopt,
       false},
      {"transport failure", 0, std::nullopt, false, "初始化接口访问失败", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old URLs back, so a new URL stored by an earlier case cannot pass for this one's.
    storeURLs();
    const size_t before = transport_->count();
    RegisterResult result;
    registerNow(&result);
    const size_t init = transport_->count() - 1;
    ASSERT_EQ(transport_->request(init).url, kInitURL);
    if (c.body) {
      transport_->answer(init, c.status, *c.body);
    } else {
      transport_->fail(init, {"NSURLErrorDomain", -1001, "timed out"});
    }
    EXPECT_EQ(result.calls, 0);  // the answer reaches the main queue first
    env_.runUntilIdle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.onMainThread);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    // The stored value must be either the new URL or the untouched old one; a refusal or a wrong
    // type must not erase it.
    EXPECT_EQ(defaults_->stringForKey(talvor::kTalvorCreateOrderKey),
              c.storesURLs ? "https://pay.test/new" : kOrderURL);
    EXPECT_EQ(defaults_->stringForKey(talvor::kChannelLoginKey),
              c.storesURLs ? "https://user.test/new" : kLoginURL);
    // "init_success" only for an accepted answer, after the init request.
    std::vector<std::string> sent;
    // Starts at the count taken before the call, so points from earlier cases are left out.
    for (size_t i = before; i < transport_->count(); ++i) {
      if (transport_->request(i).url.ends_with(kRunLogPath))
        sent.push_back(fieldsOf(i).at("action"));
    }
    EXPECT_EQ(sent, (c.ok ? std::vector<std::string>{"init", "init_success"}
                          : std::vector<std::string>{"init"}));
  }
}

// By the time the callback runs, the URLs must be stored and the second point sent, so that an app
// can start a login directly from it. The checks sit inside the callback because afterwards the
// order could no longer be seen.
TEST_F(VXInterfaceTest, InitSuccessPointGoesOutBeforeTheResult) {
  RegisterResult result;
  size_t pointsAtResult = 0;
  api()->SDKRegister([&](bool ok, const std::optional<std::string>&) {
    ++result.calls;
    result.ok = ok;
    pointsAtResult = points().size();
    EXPECT_EQ(defaults_->stringForKey(talvor::kChannelLoginKey), "https://u.test/l");
  });
  const size_t init = onlyRequestTo(kInitURL);
  // The transport answers on a thread of its own.
  std::thread worker([&] {
    transport_->answer(
        init, 200,
        "{\"code\":200,\"data\":{\"api\":{\"user\":{\"cch_login\":\"https:\\/\\/u.test\\/l\"}}}}");
  });
  // The join makes sure the answer has been handed over; the wait below then runs the main queue,
  // on which the callback is called.
  worker.join();
  ASSERT_TRUE(env_.waitFor([&] { return result.calls == 1; }));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(pointsAtResult, 2u);
}

TEST_F(VXInterfaceTest, ManagerIsOneInstance) {
  std::vector<std::shared_ptr<VXInterface>> seen(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = VXInterface::manager(); });
  for (auto& t : threads) t.join();
  for (const auto& p : seen) EXPECT_EQ(p, seen[0]);
}

// ---- Order ---------------------------------------------------------------------

TEST_F(VXInterfaceTest, OrderWithoutTokenOrURLAnswersAtOnce) {
  storeURLs();
  TextResult result;
  order(&result);
  // The queue has not been run, so the error must have been delivered inside the call itself.
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.error, "获取登陆状态失败");
  EXPECT_EQ(result.data, std::nullopt);
  // The "pay" point is sent before the token and URL are checked, so a rejected attempt is counted
  // too.
  EXPECT_EQ(points(), std::vector<std::string>{"pay"});
  EXPECT_TRUE(requestsTo(kOrderURL).empty());

  // With a token present the missing URL becomes the next obstacle and gives a different message.
  VXTools::saveLoginAccessToken("AT-1");
  defaults_->removeObjectForKey(talvor::kTalvorCreateOrderKey);
  TextResult noURL;
  order(&noURL);
  EXPECT_EQ(noURL.calls, 1);
  EXPECT_EQ(noURL.error, "请先初始化");
  EXPECT_EQ(transport_->count(), 2u);  // the two "pay" points only
}

TEST_F(VXInterfaceTest, OrderFields) {
  storeURLs();
  VXTools::saveLoginAccessToken("AT-9f8e7d6c5b4a");
  TextResult result;
  order(&result);
  EXPECT_EQ(result.calls, 0);
  const Fields fields = fieldsOf(onlyRequestTo(kOrderURL));
  EXPECT_EQ(keysOf(fields),
            sorted({"tm", "app_id", "cch_id", "md_id", "device_id", "access_token", "order_money",
                    "app_order_no", "role_name", "role_level", "role_id", "sid", "sname",
                    "app_subject", "app_ext", "sdk_ver", "os", "cch_pay_data", "sign"}));
  // The amount 6.0 is sent without its fraction, and the signature covers that text, so a change
  // in number formatting changes both.
  EXPECT_EQ(fields.at("order_money"), "6");
  EXPECT_EQ(fields.at("role_level"), "12");
  EXPECT_EQ(fields.at("sid"), "3");
  EXPECT_EQ(fields.at("os"), "ios");
  EXPECT_EQ(fields.at("app_subject"), "60 Gems");
  EXPECT_EQ(fields.at("access_token"), "AT-9f8e7d6c5b4a");
  // Pins the exact layout, with a two-space indent and blanks around the colon, because the text
  // is signed character by character.
  EXPECT_EQ(fields.at("cch_pay_data"), "{\n  \"dc_ver\" : \"1.0.3\"\n}");
}

// Applies the first-missing-value rule to orders. A missing order number cuts everything after
// order_money, and a missing SDK version also removes os and cch_pay_data behind it. An empty
// token is a value, so it neither stops the order nor ends the list.
TEST_F(VXInterfaceTest, OrderFieldListTruncations) {
  storeURLs();
  const Keys head = {"tm", "app_id", "cch_id", "md_id", "device_id", "access_token", "order_money"};
  // Builds an expected list from the common head, the fields of the case and the signature, which
  // is present however early the list ends.
  auto with = [&](Keys more) {
    Keys keys = head;
    keys.insert(keys.end(), more.begin(), more.end());
    keys.push_back("sign");
    return sorted(keys);
  };
  const Keys toExt = {"app_order_no", "role_name", "role_level",  "role_id",
                      "sid",          "sname",     "app_subject", "app_ext"};
  const struct {
    const char* name;
    std::optional<std::string> orderNumber;
    std::optional<std::string> ext;
    std::optional<std::string> sdkVersion;
    std::optional<std::string> token;
    Keys keys;
  } cases[] = {
      {"null Ext", "ORD-1", std::nullopt, "1.0.3", "AT",
       with({"app_order_no", "role_name", "role_level", "role_id", "sid", "sname", "app_subject"})},
      {"null OrderNumber", std::nullopt, "e", "1.0.3", "AT", with({})},
      {"no SDK version", "ORD-1", "e", std::nullopt, "AT", with(toExt)},
      {"empty token goes on", "ORD-1", "e", "1.0.3", "",
       with({"app_order_no", "role_name", "role_level", "role_id", "sid", "sname", "app_subject",
             "app_ext", "sdk_ver", "os", "cch_pay_data"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure("102023", "761", "md01", c.sdkVersion, std::string(kAppKey));
    VXTools::saveLoginAccessToken(*c.token);
    // Orders pile up across the cases, so each one checks that exactly one was added and then
    // reads the newest.
    const size_t before = requestsTo(kOrderURL).size();
    TextResult result;
    order(&result, c.orderNumber, c.ext);
    const std::vector<size_t> orders = requestsTo(kOrderURL);
    ASSERT_EQ(orders.size(), before + 1);
    EXPECT_EQ(keysOf(fieldsOf(orders.back())), c.keys);
  }
  configure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(kAppKey));
  // Still uses the empty token left by the last case. The order gets past the token check, but its
  // list ends right after tm because no app id is set.
  TextResult bare;
  order(&bare);
  EXPECT_EQ(keysOf(fieldsOf(requestsTo(kOrderURL).back())), Keys({"sign", "tm"}));
}

// An order succeeds if the code is 200 and data is an object or absent; absent data becomes an
// empty object, while null or an array turns the answer into an error. The message is always
// turned into text: "(null)" if it is missing, "<null>" for a JSON null, and the digits for a
// number.
TEST_F(VXInterfaceTest, OrderAnswers) {
  storeURLs();
  VXTools::saveLoginAccessToken("AT");
  const Json cchData = {{"good_id", "g1"},
                        {"good_name", "Gems"},
                        {"game_order_sn", "S1"},
                        {"money", 6},
                        {"remark", "r"}};
  const struct {
    const char* name;
    std::optional<std::string> body;
    std::optional<Json> data;
    std::optional<std::string> error;
  } cases[] = {
      {"accepted", "{\"code\":200,\"data\":{\"cch_data\":" + cchData.dump() + "}}",
       Json({{"cch_data", cchData}}), std::nullopt},
      {"accepted without data", "{\"code\":200}", Json::object(), std::nullopt},
      {"accepted, data null", "{\"code\":200,\"data\":null,\"msg\":\"m\"}", std::nullopt, "m"},
      {"accepted, data an array", "{\"code\":200,\"data\":[]}", std::nullopt, "(null)"},
      {"refused without msg", "{\"code\":500}", std::nullopt, "(null)"},
      {"refused, msg a number", "{\"code\":0,\"msg\":1001}", std::nullopt, "1001"},
      {"refused, msg null", "{\"code\":0,\"msg\":null}", std::nullopt, "<null>"},
      {"refused, msg text", "{\"code\":\"201\",\"msg\":\"余额不足\"}", std::nullopt, "余额不足"},
      {"not JSON", "ok", std::nullopt, "(null)"},
      {"array answer", "[]", std::nullopt, "(null)"},
      {"transport failure", std::nullopt, std::nullopt, "下单接口访问失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextResult result;
    order(&result);
    // Earlier cases have already been answered, so the newest order is the one still waiting.
    const size_t index = requestsTo(kOrderURL).back();
    if (c.body) {
      transport_->answer(index, 200, *c.body);
    } else {
      transport_->fail(index, {"NSURLErrorDomain", -1009, "offline"});
    }
    env_.runUntilIdle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.data, c.data);
    EXPECT_EQ(result.error, c.error);
    // No order answer, refused or failed, may log the user out by touching the stored token.
    EXPECT_EQ(VXTools::readLoginAccesstoken(), "AT");
  }
}

// ---- Login verification ------------------------------------------------------

TEST_F(VXInterfaceTest, LoginWithoutURLAnswersAtOnceOnTheCallingThread) {
  TextResult result;
  std::thread caller([&] { login(&result); });
  caller.join();
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.error, "请先初始化");
  EXPECT_EQ(result.value, std::nullopt);
  EXPECT_EQ(points(), std::vector<std::string>{"login"});
  EXPECT_EQ(transport_->count(), 1u);
}

TEST_F(VXInterfaceTest, LoginFieldsAndNoConfiguration) {
  storeURLs();
  TextResult result;
  login(&result);
  const Fields fields = fieldsOf(onlyRequestTo(kLoginURL));
  EXPECT_EQ(keysOf(fields),
            sorted({"tm", "app_id", "cch_id", "md_id", "device_id", "cch_login_data", "sign"}));
  // Parsed before comparing, so the order of the members does not matter here; the next check pins
  // the layout.
  EXPECT_EQ(platform::readJson(fields.at("cch_login_data")).value,
            Json({{"token", "channel-token"}, {"super_user_id", "42"}}));
  EXPECT_NE(fields.at("cch_login_data").find("\n  \"token\" : \"channel-token\""),
            std::string::npos);

  configure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(kAppKey));
  login(&result);
  // With no app id the list ends after tm, so even the channel's login data is left out.
  EXPECT_EQ(keysOf(fieldsOf(requestsTo(kLoginURL).back())), Keys({"sign", "tm"}));
}

// Fixes the order of an accepted login: the success point is sent first, then the token is stored.
// The hook looks into the keychain at the moment of sending, since the end state would be the same
// in either order.
TEST_F(VXInterfaceTest, AcceptedLoginRecordsThePointBeforeStoring) {
  storeURLs();
  // The outer optional tells whether the hook saw the point, the inner one what the keychain held
  // then. A single level could not tell "never sent" from "sent before any token".
  std::optional<std::optional<std::string>> tokenWhenPointSent;
  transport_->onSend([&](const platform::HttpRequest& request) {
    if (request.body.find("action=login_success") != std::string::npos)
      tokenWhenPointSent = keychain_->textForKey(talvor::kTalvorAccessTokenKey);
  });
  TextResult result;
  login(&result);
  transport_->answer(requestsTo(kLoginURL).back(), 200,
                     "{\"code\":200,\"data\":{\"access_token\":\"AT-new\",\"uinfo\":\"abcd\"}}");
  env_.runUntilIdle();
  ASSERT_TRUE(tokenWhenPointSent);
  EXPECT_EQ(*tokenWhenPointSent, std::nullopt);
  EXPECT_EQ(result.calls, 1);
  EXPECT_EQ(result.value, "AT-new");
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(VXTools::readLoginAccesstoken(), "AT-new");
  EXPECT_EQ(defaults_->stringForKey(talvor::kTalvorUserInfoKey), "abcd");
  EXPECT_EQ(points(), (std::vector<std::string>{"login", "login_success"}));
}

// If the code is 200 and data is an object or absent, the login is accepted even without a token,
// and the text "(null)" is returned and stored in its place. In the remaining cases the old token
// and user info must stay untouched.
TEST_F(VXInterfaceTest, LoginAnswers) {
  storeURLs();
  const struct {
    const char* name;
    std::optional<std::string> body;
    std::optional<std::string> token;
    std::optional<std::string> error;
    std::optional<std::string> storedToken;
    std::optional<std::string> storedInfo;
  } cases[] = {
      {"accepted without access_token", "{\"code\":200,\"data\":{\"uinfo\":\"u\"}}", "(null)",
       std::nullopt, "(null)", "u"},
      {"accepted without data", "{\"code\":200}", "(null)", std::nullopt, "(null)", "(null)"},
      {"accepted, numbers and null",
       "{\"code\":200.0,\"data\":{\"access_token\":123,\"uinfo\":null}}", "123", std::nullopt,
       "123", "<null>"},
      {"status 500 body accepted",
       "{\"code\":200,\"data\":{\"access_token\":\"T\",\"uinfo\":\"I\"}}", "T", std::nullopt, "T",
       "I"},
      {"accepted, data null", "{\"code\":200,\"data\":null}", std::nullopt, "(null)", "old-token",
       "old-info"},
      {"accepted, data a text", "{\"code\":200,\"data\":\"T\",\"msg\":\"bad\"}", std::nullopt,
       "bad", "old-token", "old-info"},
      {"refused", "{\"code\":403,\"msg\":\"签名错误\"}", std::nullopt, "签名错误", "old-token",
       "old-info"},
      {"refused, msg a number", "{\"code\":403,\"msg\":1001}", std::nullopt, "1001", "old-token",
       "old-info"},
      {"array answer", "[{\"code\":200}]", std::nullopt, "(null)", "old-token", "old-info"},
      {"not JSON", "", std::nullopt, "(null)", "old-token", "old-info"},
      {"transport failure", std::nullopt, std::nullopt, "登录验签接口访问失败", "old-token",
       "old-info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Known old values are written before each case, so a kept value can be told from one stored
    // by the case before.
    VXTools::saveLoginAccessToken("old-token");
    VXTools::saveLoginUserInfo("old-info");
    TextResult result;
    login(&result);
    const size_t index = requestsTo(kLoginURL).back();
    if (c.body) {
      // The cases with a body are sent with status 500, which shows that the HTTP status has no
      // say in the result.
      transport_->answer(index, 500, *c.body);
    } else {
      transport_->fail(index, {"NSURLErrorDomain", -1200, "TLS"});
    }
    env_.runUntilIdle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, c.token);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(VXTools::readLoginAccesstoken(), c.storedToken);
    EXPECT_EQ(defaults_->stringForKey(talvor::kTalvorUserInfoKey), c.storedInfo);
  }
}

// ---- Device report -----------------------------------------------------------

TEST_F(VXInterfaceTest, DeviceReportFields) {
  api()->updataInfoData();
  const Fields fields = fieldsOf(onlyRequestTo(std::string("https://collect.test") + kDevicePath));
  EXPECT_EQ(keysOf(fields), sorted({"tm", "sdk_ver", "app_id", "cch_id", "md_id", "package_name",
                                    "idfa", "idfv", "wpi", "hpi", "device_brand", "device_model",
                                    "net", "device_id", "os_ver", "os", "app_device", "sign"}));
  // Screen sizes are reported in pixels: 375 points at scale 2.0 make 750, and 667 make 1334.
  EXPECT_EQ(fields.at("wpi"), "750");
  EXPECT_EQ(fields.at("hpi"), "1334");
  // The network state is the one the parameter set starts with, as nothing in this test changes
  // it.
  EXPECT_EQ(fields.at("net"), "Unknow");
  EXPECT_EQ(fields.at("device_brand"), "Apple");
  EXPECT_EQ(fields.at("os"), "iOS");
  EXPECT_EQ(fields.at("os_ver"), "16.7.2");
  EXPECT_EQ(fields.at("package_name"), "com.example.game");
  EXPECT_EQ(fields.at("device_model"), talvor::BasicParamete::deviceVersion());
  EXPECT_EQ(fields.at("app_device"), talvor::BasicParamete::appDevice());
}

TEST_F(VXInterfaceTest, DeviceReportOkEndsTheChain) {
  api()->updataInfoData();
  transport_->answer(0, 200, "ok");
  env_.runUntilIdle();
  EXPECT_TRUE(env_.log().contains("UpdataInfo --- ok"));
  // Longer than the retry delays together, which add up to 254 seconds, so a retry left in the
  // queue would have shown itself.
  env_.advance(std::chrono::seconds(1000));
  EXPECT_EQ(transport_->count(), 1u);
  EXPECT_EQ(env_.queue().pendingCount(), 0u);
}

// Each answer that is not exactly "ok" schedules another try after 2 to the power n seconds, where
// n is the number of requests so far: 2, 4, 8 and on to 128. The seventh request is the last,
// although one more delayed call still runs after it.
TEST_F(VXInterfaceTest, DeviceReportRetriesAfter2sThen4sUpToSevenRequests) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  api()->updataInfoData();
  // Refusals of every kind, and a failure; each is retried alike.
  const std::optional<std::string> answers[] = {
      "OK", "ok\n", "", "{\"code\":200}", std::nullopt, std::string("\xFF"), "ko"};
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(requestsTo(kDevicePath).size(), static_cast<size_t>(n));
    const size_t index = requestsTo(kDevicePath).back();
    env_.advance(seconds(3));  // time passes before the answer: the delay counts from it
    const auto& a = answers[n - 1];
    if (a) {
      transport_->answer(index, 200, *a);
    } else {
      transport_->fail(index, {"NSURLErrorDomain", -1001, "timed out"});
    }
    env_.runUntilIdle();
    const auto delay = seconds(1LL << n);
    // Stops one millisecond before the retry is due and then steps over it, which pins the delay
    // from both sides.
    env_.advance(delay - milliseconds(1));
    EXPECT_EQ(requestsTo(kDevicePath).size(), static_cast<size_t>(n));
    env_.advance(milliseconds(1));
  }
  // The 128 s call after the 7th answer ran and sent nothing; none is left.
  EXPECT_EQ(requestsTo(kDevicePath).size(), 7u);
  EXPECT_EQ(env_.queue().pendingCount(), 0u);
  // The count of tries is not reset by a new call, so once the seven are used up this instance
  // sends no more device reports.
  api()->updataInfoData();
  EXPECT_EQ(requestsTo(kDevicePath).size(), 7u);
  EXPECT_TRUE(env_.log().contains("UpdataInfo --- OK"));
  EXPECT_TRUE(env_.log().contains("UpdataInfo --- (null)"));
  EXPECT_TRUE(
      env_.log().contains("pointError --- Error Domain=NSURLErrorDomain Code=-1001 \"timed out\""));
}

TEST_F(VXInterfaceTest, DeviceReportTruncations) {
  Json profile = defaultProfile();
  profile.erase("IDFV");
  profile["NoIDFV"] = true;
  installDevice(profile);
  api()->updataInfoData();
  // The vendor id comes directly after idfa in this list, so screen size, model and device id are
  // lost with it.
  EXPECT_EQ(keysOf(fieldsOf(0)),
            sorted({"tm", "sdk_ver", "app_id", "cch_id", "md_id", "package_name", "idfa", "sign"}));
}

// ---- Run-log points, exception reports ---------------------------------------

TEST_F(VXInterfaceTest, RunLogPoint) {
  api()->updataTimePoint("login");
  const Fields fields = fieldsOf(onlyRequestTo(std::string("https://collect.test") + kRunLogPath));
  EXPECT_EQ(keysOf(fields), sorted({"tm", "app_id", "cch_id", "md_id", "sdk_ver", "device_id",
                                    "run_id", "action", "sign"}));
  EXPECT_EQ(fields.at("action"), "login");
  EXPECT_EQ(fields.at("run_id"), talvor::StaticParamete::manager()->runID());
  // Index 0 is the "login" point; the "pay" point sent next becomes index 1 and is the one that
  // fails.
  transport_->answer(0, 200, "{\"code\":200}");
  api()->updataTimePoint("pay");
  transport_->fail(1, {"NSURLErrorDomain", -1004, "cannot connect"});
  env_.runUntilIdle();
  EXPECT_TRUE(env_.log().contains("UpdataPoint --- {\"code\":200} Action --- login"));
  EXPECT_TRUE(env_.log().contains(
      "pointError --- Error Domain=NSURLErrorDomain Code=-1004 \"cannot connect\""));
}

TEST_F(VXInterfaceTest, ExceptionReport) {
  api()->updataError("error_pay", Json("获取登陆状态失败"));
  const Fields fields =
      fieldsOf(onlyRequestTo(std::string("https://collect.test") + kExceptionPath));
  EXPECT_EQ(keysOf(fields), sorted({"tm", "app_id", "cch_id", "md_id", "sdk_ver", "device_id",
                                    "action", "error_msg", "sign"}));
  EXPECT_EQ(fields.at("error_msg"), "获取登陆状态失败");
  transport_->answer(0, 200, "whatever");
  env_.runUntilIdle();
  EXPECT_TRUE(env_.log().contains("错误上报 --- 获取登陆状态失败"));

  // The message is the last field before the signature, so a missing one removes nothing else.
  api()->updataError("error_pay", std::nullopt);
  EXPECT_EQ(keysOf(fieldsOf(1)),
            sorted({"tm", "app_id", "cch_id", "md_id", "sdk_ver", "device_id", "action", "sign"}));
  transport_->fail(1, {"D", 7, "down"});
  // A message that is not a text is sent in its text form, here the digits of the number.
  api()->updataError("error_pay", Json(1001));
  EXPECT_EQ(fieldsOf(2).at("error_msg"), "1001");
  env_.runUntilIdle();
  EXPECT_TRUE(env_.log().contains("ErrorMessageError --- Error Domain=D Code=7 \"down\""));
}

// ---- Role action ---------------------------------------------------------------

TEST_F(VXInterfaceTest, RoleActionBeforeAnyLoginSendsNothing) {
  roleAction(1);
  EXPECT_EQ(transport_->count(), 0u);
  EXPECT_TRUE(env_.log().contains("角色上报获取Info信息失败"));
}

// The code selects the action name and which of the two time members gets the current time:
// creation for code 1, level-up for code 2. A time that does not apply is sent as the text "-1",
// so the member is present in every case.
TEST_F(VXInterfaceTest, RoleActionTextsByCode) {
  storeUserInfo();
  const struct {
    int32_t code;
    const char* action;
    const char* timeCreate;
    const char* timeLevelUp;
  } cases[] = {
      {1, "create", kNowText, "-1"},
      {2, "up_level", "-1", kNowText},
      {3, "enter", "-1", "-1"},
      {4, "update", "-1", "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    roleAction(c.code);
    const Fields fields = fieldsOf(requestsTo(kRolePath).back());
    // Checked here directly because onlyRequestTo() expects a single match, and this path gains
    // one request per case.
    EXPECT_EQ(fields.at("sign"), sdkcore_test::referenceSign(fields, kAppKey));
    EXPECT_EQ(keysOf(fields), sorted({"tm", "app_id", "cch_id", "md_id", "device_id", "action",
                                      "role_info", "uinfo", "sign"}));
    EXPECT_EQ(fields.at("action"), c.action);
    EXPECT_EQ(fields.at("tm"), kNowText);
    const std::optional<Json> role = platform::readJson(fields.at("role_info")).value;
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, Json({{"roleId", "1234567"},
                           {"roleName", "勇者"},
                           {"roleLevel", 12},
                           {"serverId", 3},
                           {"serverName", "S3"},
                           {"timeCreate", c.timeCreate},
                           {"timeLevelUp", c.timeLevelUp},
                           {"balance", "100"},
                           {"vip", 5},
                           {"partyName", "party"},
                           {"extra", "extra"}}));
    // The JSON comparison above treats 12 and 12.0 as equal, so the integer type is checked
    // separately.
    EXPECT_TRUE((*role)["roleLevel"].is_number_integer());
    EXPECT_TRUE((*role)["balance"].is_string());
    // The stored text travels unchanged and is decoded here to show that the receiver can recover
    // the user info.
    EXPECT_EQ(platform::readJson(VXTools::decodeString(fields.at("uinfo"))).value,
              Json({{"uname", "player"}, {"uid", "u-77"}}));
  }
  transport_->answer(requestsTo(kRolePath)[0], 200, "{\"code\":200}");
  transport_->fail(requestsTo(kRolePath)[1], {"D", 1, "x"});
  env_.runUntilIdle();
  EXPECT_TRUE(env_.log().contains("角色信息上报Act --- create Response --- {\"code\":200}"));
  EXPECT_TRUE(env_.log().contains("角色信息上报Act --- up_level Error --- 角色上报接口访问失败"));
}

TEST_F(VXInterfaceTest, RoleActionOddCasesAndNoConfiguration) {
  storeUserInfo();
  // Codes outside 1 to 4 are logged with their number and nothing is sent; user info is stored
  // first so that the code alone can be the cause.
  roleAction(5);
  roleAction(0);
  EXPECT_EQ(transport_->count(), 0u);
  EXPECT_TRUE(env_.log().contains("角色上报未知Act --- 5"));
  EXPECT_TRUE(env_.log().contains("角色上报未知Act --- 0"));

  roleAction(3, std::nullopt);  // a missing member ends the role object
  // The role object follows the same rule as the field lists: the name is its second member, so
  // only the id before it remains.
  EXPECT_EQ(platform::readJson(fieldsOf(0).at("role_info")).value, Json({{"roleId", "1234567"}}));

  configure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(kAppKey));
  storeUserInfo();
  roleAction(3);
  EXPECT_EQ(keysOf(fieldsOf(1)), Keys({"sign", "tm"}));
}

// Even an unconfigured SDK reports, with a valid signature over "tm=1700000000&" and the app key.
// The app key itself is still set, since the signer needs it.
TEST_F(VXInterfaceTest, WithoutConfigurationEveryReportCarriesTmAndSign) {
  configure(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(kAppKey));
  api()->updataInfoData();
  api()->updataTimePoint("init");
  api()->updataError("error_init", Json("x"));
  ASSERT_EQ(transport_->count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(transport_->request(i).url);
    const Fields fields = fieldsOf(i);
    EXPECT_EQ(keysOf(fields), Keys({"sign", "tm"}));
    EXPECT_EQ(fields.at("sign"), sdkcore_test::referenceSign(fields, kAppKey));
  }
}

}  // namespace
