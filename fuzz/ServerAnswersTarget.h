// File: ServerAnswersTarget.h
//
// Server answers are outside bytes that the SDK parses and partly stores.
// Input layout: one byte whose low two bits pick the request (init, order,
// login verification, device report) and whose next bit makes that request
// fail in the transport instead of being answered; the rest is the body of
// every answer (the request's own and the run-log points it records).
//
// Each execution gets a fresh environment on virtual time with known stored
// values (both server URLs, an access token, user info). The target checks:
//  - init, order and login call their result handler exactly once, with
//    exactly one of result and error where the result type has both, and
//    every text they hand over is UTF-8 (an order's data is an object);
//  - the stored URLs, token and user info are unchanged, except: an accepted
//    init may replace each URL with a UTF-8 text; an accepted login replaces
//    token and user info with UTF-8 texts, the token being the one handed to
//    the handler and none being left in the user defaults;
//  - what the user defaults hold in memory is what their file reads back as;
//  - the device report logs one answer line, and asks again 2 s later
//    exactly when the answer was not the text "ok".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/core/Json.h"
#include "platform/core/TextForm.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXInterface.h"
#include "sdk/VXTools.h"

namespace talvor_fuzz {

class ServerAnswersTarget {
 public:
  enum class Kind { kInit = 0, kOrder = 1, kLogin = 2, kDeviceReport = 3 };

  // Main thread. Each run() installs (and uninstalls) its own environment;
  // none may be installed meanwhile by anything else.
  ServerAnswersTarget() = default;

  // Empty when every property held; otherwise what broke.
  std::string run(std::string_view input) {
    ByteReader reader(input);
    const uint8_t head = reader.byte();
    const auto kind = static_cast<Kind>(head & 3);
    const bool fail = (head & 4) != 0;
    const std::string body = reader.rest();
    scratch_.clear();
    FuzzEnvironment environment(scratch_.path(), /*capture_log=*/true);
    arrange();
    const Stored before = stored(environment);
    std::string failure;
    switch (kind) {
      case Kind::kInit:
        failure = runInit(environment, before, body, fail);
        break;
      case Kind::kOrder:
        failure = runOrder(environment, before, body, fail);
        break;
      case Kind::kLogin:
        failure = runLogin(environment, before, body, fail);
        break;
      case Kind::kDeviceReport:
        failure = runDeviceReport(environment, body, fail);
        break;
    }
    if (!failure.empty()) return failure;
    return checkDefaultsFile(environment);
  }

 private:
  static constexpr const char* kOrderURL = "https://sdk.fuzz.test/order";
  static constexpr const char* kLoginURL = "https://sdk.fuzz.test/login";
  static constexpr const char* kToken = "token-before";
  static constexpr const char* kUserInfo = "userinfo-before";
  static constexpr const char* kInitPath = "/sdk/v1/init/_do";
  static constexpr const char* kDevicePath = "/v2/Device/cl";

  struct Stored {
    std::optional<platform::Json> orderURL;
    std::optional<platform::Json> loginURL;
    std::optional<std::string> token;
    std::optional<platform::Json> legacyToken;
    std::optional<platform::Json> userInfo;
  };

  static void arrange() {
    auto parameters = talvor::StaticParamete::manager();
    parameters->setAppID(std::string("102023"));
    parameters->setAppKey(std::string(kFuzzAppKey));
    parameters->setCchID(std::string("761"));
    parameters->setMdID(std::string("md01"));
    parameters->setSdkVersion(std::string("1.0.3"));
    auto& defaults = platform::Environment::current().get<platform::UserDefaults>();
    defaults.setObject(talvor::kTalvorCreateOrderKey, kOrderURL);
    defaults.setObject(talvor::kChannelLoginKey, kLoginURL);
    defaults.setObject(talvor::kTalvorUserInfoKey, kUserInfo);
    defaults.synchronize();
    platform::Environment::current().get<platform::KeychainStore>().setText(
        talvor::kTalvorAccessTokenKey, kToken);
  }

  static Stored stored(FuzzEnvironment& environment) {
    return {environment.defaults->objectForKey(talvor::kTalvorCreateOrderKey),
            environment.defaults->objectForKey(talvor::kChannelLoginKey),
            environment.keychain->textForKey(talvor::kTalvorAccessTokenKey),
            environment.defaults->objectForKey(talvor::kTalvorAccessTokenKey),
            environment.defaults->objectForKey(talvor::kTalvorUserInfoKey)};
  }

  static bool isUtf8Text(const std::optional<platform::Json>& value) {
    return value && value->is_string() && platform::isValidUtf8(value->get<std::string>());
  }

  static std::string unchanged(const Stored& before, const Stored& after, bool urls, bool login) {
    if (urls && before.orderURL != after.orderURL) return "the stored order URL changed";
    if (urls && before.loginURL != after.loginURL) return "the stored login URL changed";
    if (login && before.token != after.token) return "the stored access token changed";
    if (login && before.legacyToken != after.legacyToken)
      return "the user defaults' access token changed";
    if (login && before.userInfo != after.userInfo) return "the stored user info changed";
    return {};
  }

  // Answers (or fails) every request, oldest first, serving the main queue
  // in between, until none is left. Only the request to `main` fails.
  static void drive(FuzzEnvironment& environment, const std::string& main, const std::string& body,
                    bool fail) {
    // Each answer can lead to a few more requests (run-log points), never
    // to an endless chain on a clock that stands still.
    for (int round = 0; round < 16; ++round) {
      environment.env().mainQueue().runUntilIdle();
      auto next = environment.transport->takeNext();
      if (!next) return;
      if (fail && next->request.url == main) {
        next->completion(std::nullopt,
                         platform::HttpError{"NSURLErrorDomain", -1004, "Could not connect"});
      } else {
        next->completion(platform::HttpResponse{200, body}, std::nullopt);
      }
    }
    environment.env().mainQueue().runUntilIdle();
  }

  std::string runInit(FuzzEnvironment& environment, const Stored& before, const std::string& body,
                      bool fail) {
    int calls = 0;
    bool ok = false;
    std::optional<std::string> message;
    talvor::VXInterface::manager()->SDKRegister(
        [&](bool accepted, const std::optional<std::string>& text) {
          ++calls;
          ok = accepted;
          message = text;
        });
    drive(environment, std::string(kFuzzSDKBaseURL) + kInitPath, body, fail);
    if (calls != 1) return "init result called " + std::to_string(calls) + " times";
    if (message && !platform::isValidUtf8(*message)) return "init message is not UTF-8";
    if (ok && message) return "accepted init came with a message";
    const Stored after = stored(environment);
    if (auto failure = unchanged(before, after, /*urls=*/!ok, /*login=*/true); !failure.empty())
      return "init: " + failure;
    if (ok) {
      if (after.orderURL != before.orderURL && !isUtf8Text(after.orderURL))
        return "init stored an order URL that is not a UTF-8 text";
      if (after.loginURL != before.loginURL && !isUtf8Text(after.loginURL))
        return "init stored a login URL that is not a UTF-8 text";
    }
    return {};
  }

  std::string runOrder(FuzzEnvironment& environment, const Stored& before, const std::string& body,
                       bool fail) {
    int calls = 0;
    std::optional<platform::Json> data;
    std::optional<std::string> error;
    talvor::VXInterface::manager()->channelCreateOrder(
        6.0, std::string("60 gems"), std::string("order-1"), std::string("role"), 12,
        std::string("r1"), 3, std::string("server 3"), std::string("ext"),
        [&](const std::optional<platform::Json>& d, const std::optional<std::string>& e) {
          ++calls;
          data = d;
          error = e;
        });
    drive(environment, kOrderURL, body, fail);
    if (calls != 1) return "order result called " + std::to_string(calls) + " times";
    if (data.has_value() == error.has_value())
      return "order result without exactly one of data and error";
    if (data && !data->is_object()) return "order data is not an object";
    if (error && !platform::isValidUtf8(*error)) return "order error is not UTF-8";
    return unchanged(before, stored(environment), true, true);
  }

  std::string runLogin(FuzzEnvironment& environment, const Stored& before, const std::string& body,
                       bool fail) {
    int calls = 0;
    std::optional<std::string> token;
    std::optional<std::string> error;
    talvor::VXInterface::manager()->checkChannelLogin(
        platform::Json{{"token", "channel-token"}, {"super_user_id", "42"}},
        [&](const std::optional<std::string>& t, const std::optional<std::string>& e) {
          ++calls;
          token = t;
          error = e;
        });
    drive(environment, kLoginURL, body, fail);
    if (calls != 1) return "login result called " + std::to_string(calls) + " times";
    if (token.has_value() == error.has_value())
      return "login result without exactly one of token and error";
    if (error && !platform::isValidUtf8(*error)) return "login error is not UTF-8";
    const Stored after = stored(environment);
    if (auto failure = unchanged(before, after, true, /*login=*/!token); !failure.empty())
      return "login: " + failure;
    if (token) {
      if (!platform::isValidUtf8(*token)) return "login token is not UTF-8";
      if (after.token != token) return "the stored token is not the one handed over";
      if (after.legacyToken) return "a token was left in the user defaults";
      if (!isUtf8Text(after.userInfo)) return "stored user info is not a UTF-8 text";
    }
    return {};
  }

  std::string runDeviceReport(FuzzEnvironment& environment, const std::string& body, bool fail) {
    auto& log = environment.env().log();
    talvor::VXInterface::manager()->updataInfoData();
    const std::string url = std::string(kFuzzCollectBaseURL) + kDevicePath;
    drive(environment, url, body, fail);
    int lines = 0;
    for (const std::string& line : log.captured()) {
      if (line.rfind("UpdataInfo --- ", 0) == 0 || line.rfind("pointError --- ", 0) == 0) ++lines;
    }
    if (lines != 1) return "device report answer logged " + std::to_string(lines) + " times";
    const size_t sent = environment.transport->sent();
    environment.env().mainQueue().advance(std::chrono::seconds(2));
    const bool again = environment.transport->sent() > sent;
    if (again != (fail || body != "ok"))
      return std::string("device report ") + (again ? "repeated after " : "not repeated after ") +
             (fail ? "a failure" : "the answer " + shown(body));
    return {};
  }

  // The file must read back as what the defaults hold: a value that does
  // not survive the file would be lost at the next launch.
  std::string checkDefaultsFile(FuzzEnvironment& environment) {
    environment.defaults->synchronize();
    platform::UserDefaults reread(environment.defaults->file());
    for (const char* key : {talvor::kTalvorCreateOrderKey, talvor::kChannelLoginKey,
                            talvor::kTalvorAccessTokenKey, talvor::kTalvorUserInfoKey}) {
      if (reread.objectForKey(key) != environment.defaults->objectForKey(key))
        return std::string("the user defaults file does not read back ") + key;
    }
    return {};
  }

  ScratchFolder scratch_;
};

}  // namespace talvor_fuzz
