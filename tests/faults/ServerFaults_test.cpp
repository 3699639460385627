// Every SDK request against a server that misbehaves: refused connections,
// answers that never come, bodies cut off, 1 MiB bodies and pages that are
// not JSON, and a TLS certificate the client does not trust. Each request
// reports what it must, exactly once, without a long main-thread task, and
// the stored URLs, token, user info and device id stay as they were.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/VXInterface.h"
#include "tests/faults/FaultsFixture.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/TestTls.h"

namespace {

using platform::Json;
using namespace std::chrono_literals;

enum class Fault { kRefused, kNeverAnswers, kTruncated, kHugeNotJson, kNotJson, kUntrustedTls };
enum class Request { kInit, kLogin, kOrder, kDeviceReport };

struct FaultCase {
  Fault fault;
  const char* name;
  std::vector<std::string> flags;  // the sandbox's misbehaviour
  // A transport failure reaches the failure callbacks with this curl code;
  // nullopt: an answer arrives and is read.
  std::optional<long> curlCode;
};

const FaultCase kFaults[] = {
    {Fault::kRefused, "Refused", {}, 7},                             // CURLE_COULDNT_CONNECT
    {Fault::kNeverAnswers, "NeverAnswers", {"--never-answer"}, 28},  // CURLE_OPERATION_TIMEDOUT
    {Fault::kTruncated, "Truncated", {"--truncate-body"}, 18},       // CURLE_PARTIAL_FILE
    {Fault::kHugeNotJson, "HugeNotJson", {"--huge-body"}, std::nullopt},
    {Fault::kNotJson, "NotJson", {"--non-json"}, std::nullopt},
    {Fault::kUntrustedTls, "UntrustedTls", {}, 60},  // CURLE_PEER_FAILED_VERIFICATION
};

const char* requestName(Request request) {
  switch (request) {
    case Request::kInit:
      return "Init";
    case Request::kLogin:
      return "Login";
    case Request::kOrder:
      return "Order";
    case Request::kDeviceReport:
      return "DeviceReport";
  }
  return "?";
}

size_t linesStartingWith(const platform::Log& log, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : log.captured()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

class ServerFaultsTest : public faults_test::FaultsTest,
                         public ::testing::WithParamInterface<std::tuple<size_t, Request>> {
 public:
  const FaultCase& fault() const { return kFaults[std::get<0>(GetParam())]; }
  Request request() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    std::optional<std::string> ca_file;
    if (fault().fault == Fault::kRefused) {
      base_ = "http://127.0.0.1:" + std::to_string(faults_test::closedPort());
    } else {
      talvor_test::SandboxProcessOptions options;
      options.appKey = faults_test::kAppKey;
      options.arguments = fault().flags;
      options.maxRuntimeSeconds = 60;
      options.tls = fault().fault == Fault::kUntrustedTls;
      std::string error;
      sandbox_ = talvor_test::SandboxProcess::start(options, &error);
      ASSERT_TRUE(sandbox_) << error;
      base_ = sandbox_->baseUrl();
      if (options.tls) {
        // A CA of our own that did not issue the server's certificate.
        auto other = talvor_test::TestTls::make(env_.scratch("other-ca"));
        ASSERT_TRUE(other) << other.error;
        ca_file = other->caCert().string();
      }
    }
    install(base_, ca_file,
            fault().fault == Fault::kNeverAnswers
                ? std::optional<double>(faults_test::kShortNoDataSeconds)
                : std::nullopt);
    before_ = seedStores(base_);
  }

  // Each fault's texts, as the request kinds report them.
  std::string transportFailureText() const {
    switch (request()) {
      case Request::kInit:
        return talvor::kVXInitFailedMessage;
      case Request::kLogin:
        return talvor::kVXLoginVerifyFailedError;
      case Request::kOrder:
        return talvor::kVXOrderFailedError;
      case Request::kDeviceReport:
        break;
    }
    return {};
  }

  std::string curlErrorPrefix() const {
    return "Error Domain=curl Code=" + std::to_string(*fault().curlCode) + " ";
  }

  void expectStoresUnchanged() {
    EXPECT_EQ(persistedInMemory(), before_) << faults_test::describe(persistedInMemory());
    EXPECT_EQ(persistedOnDisk(), before_) << faults_test::describe(persistedOnDisk());
    // Nothing was moved aside and no temporary file was left behind.
    for (const auto& folder : {defaultsFile().parent_path(), keychainFile().parent_path()}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == defaultsFile().filename() || name == keychainFile().filename() ||
                    name == keychainFile().filename().string() + ".lock")
            << entry.path();
      }
    }
  }

  std::string base_;
  std::unique_ptr<talvor_test::SandboxProcess> sandbox_;
  faults_test::Persisted before_;
};

TEST_P(ServerFaultsTest, ReportsTheFaultOnceAndKeepsTheStores) {
  auto api = talvor::VXInterface::manager();
  int results = 0;
  std::optional<std::string> text;  // the message or error the result carried
  bool succeeded = false;

  switch (request()) {
    case Request::kInit:
      onMain([&] {
        api->SDKRegister([&](bool ok, const std::optional<std::string>& message) {
          ++results;
          succeeded = ok;
          text = message;
        });
      });
      break;
    case Request::kLogin:
      onMain([&] {
        api->checkChannelLogin(
            {{"token", "channel-token"}, {"super_user_id", "42"}},
            [&](const std::optional<std::string>& token, const std::optional<std::string>& error) {
              ++results;
              succeeded = token.has_value();
              text = error;
            });
      });
      break;
    case Request::kOrder:
      onMain([&] {
        api->channelCreateOrder(
            6.0, "60 Gems", "ORD-1", "勇者", 12, "1234567", 3, "S3", "ext",
            [&](const std::optional<Json>& data, const std::optional<std::string>& error) {
              ++results;
              succeeded = data.has_value();
              text = error;
            });
      });
      break;
    case Request::kDeviceReport:
      break;
  }

  if (request() != Request::kDeviceReport) {
    ASSERT_TRUE(env_.waitFor([&] { return results > 0; }));
    // The run-log point of the request ends too, so every transfer is over
    // when the result count is read.
    ASSERT_TRUE(env_.waitFor([&] {
      return linesStartingWith(env_.log(), "pointError --- ") +
                 linesStartingWith(env_.log(), "UpdataPoint --- ") >=
             1;
    }));
    EXPECT_EQ(results, 1);
    EXPECT_FALSE(succeeded);
    if (fault().curlCode) {
      EXPECT_EQ(text, transportFailureText());
    } else if (request() == Request::kInit) {
      EXPECT_EQ(text, std::nullopt);  // no "msg" in a body that is not JSON
    } else {
      EXPECT_EQ(text, "(null)");
    }
  } else {
    onMain([&] { api->updataInfoData(); });
    const std::string failed = "pointError --- ";
    const std::string answered = "UpdataInfo --- ";
    auto attempts = [&] {
      return linesStartingWith(env_.log(), failed) + linesStartingWith(env_.log(), answered);
    };
    ASSERT_TRUE(env_.waitFor([&] { return attempts() == 1; }));
    if (fault().curlCode) {
      EXPECT_EQ(linesStartingWith(env_.log(), failed + curlErrorPrefix()), 1u);
    } else if (fault().fault == Fault::kHugeNotJson) {
      EXPECT_EQ(linesStartingWith(env_.log(), answered + "<html>"), 1u);
    } else {
      // A page in place of JSON answers only: the device report's plain
      // "ok" still comes, and the chain ends.
      EXPECT_TRUE(env_.log().contains(answered + "ok"));
    }
    const bool retries = fault().fault != Fault::kNotJson;
    // The next report goes out 2 s after the answer, not sooner.
    env_.advance(1999ms);
    EXPECT_EQ(env_.queue().pendingCount(), retries ? 1u : 0u);
    env_.advance(1ms);
    if (retries) {
      EXPECT_TRUE(env_.waitFor([&] { return attempts() == 2; }));
    } else {
      EXPECT_EQ(attempts(), 1u);
    }
  }

  RecordProperty(
      "longest_main_task_us",
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(longestTask()).count()));
  EXPECT_LT(longestTask(), faults_test::kTaskLimit);
  expectStoresUnchanged();
}

INSTANTIATE_TEST_SUITE_P(AllFaults, ServerFaultsTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kFaults)),
                                            ::testing::Values(Request::kInit, Request::kLogin,
                                                              Request::kOrder,
                                                              Request::kDeviceReport)),
                         [](const ::testing::TestParamInfo<ServerFaultsTest::ParamType>& info) {
                           return std::string(kFaults[std::get<0>(info.param)].name) +
                                  requestName(std::get<1>(info.param));
                         });

}  // namespace
