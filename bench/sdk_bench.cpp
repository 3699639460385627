// The SDK core: signing, the authcode cipher, building and signing each
// server request, and handling each kind of answer.
//
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTALVOR_BENCH=ON
//   cmake --build build/release --target sdk_bench && build/release/bench/sdk_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Environment.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/net/HttpTransport.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/DiscuzAuthentic.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXInterface.h"
#include "sdk/VXTools.h"

namespace {

using platform::Json;
using talvor::VXInterface;
using talvor::VXTools;

// Shared by the SDK settings in BenchEnvironment and the authcode benchmarks, where it serves
// directly as the cipher key.
constexpr const char* kAppKey = "Tk3vQ9mZ2pL7xR4";

class MemoryKeychain : public platform::KeychainStore {
 public:
  // Returns a copy made while the lock is held, so a caller keeps no reference into the map. An
  // absent key gives nullopt, which stays distinct from a stored empty string.
  std::optional<std::string> textForKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(key);
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // Inserts or overwrites, and reports success either way.
  bool setText(const std::string& key, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[key] = text;
    return true;
  }
  bool removeKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing an absent key does nothing, and the result is still true.
    items_.erase(key);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// Keeps the completion of the last request so that a benchmark can answer it.
class HoldingTransport : public platform::HttpTransport {
 public:
  // The request is dropped and its completion is not run here, so a request benchmark stops at
  // this hand-over. A second send before answer() replaces the held completion, and the earlier
  // one is then not called.
  void send(platform::HttpRequest, platform::HttpCompletion completion) override {
    last_ = std::move(completion);
  }
  void answer(const std::string& body) {
    // Taken out of last_ and cleared before the call, because handling an answer may send another
    // request. That nested send() stores its own completion in last_; clearing after the call
    // would wipe it. The explicit nullptr is needed since a move alone does not promise an empty
    // source.
    auto completion = std::move(last_);
    last_ = nullptr;
    // The HTTP status is 200 whatever the body says, so a refusal such as kRefusal is visible only
    // in the JSON "code". With no completion held, the call does nothing.
    if (completion) completion(platform::HttpResponse{200, body}, std::nullopt);
  }

 private:
  platform::HttpCompletion last_;  // bench thread only
};

// One environment for the whole program, on virtual time.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    // mkdtemp overwrites the six trailing X characters in place, so the pattern must be a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "sdk-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // Must come before the first Environment::current() below; the services are then set on the
    // installed instance.
    platform::Environment::install(
        std::make_unique<platform::Environment>(platform::MainQueue::Mode::kVirtualTime, root_));
    auto& env = platform::Environment::current();
    env.set<platform::KeychainStore>(std::make_shared<MemoryKeychain>());
    // Backed by a real file under the temporary root, so benchmarks that store defaults include
    // actual disk writes.
    env.set<platform::UserDefaults>(
        std::make_shared<platform::UserDefaults>(root_ / "defaults.plist"));
    // Held here as well as in the environment, so that answerLoop can reach answer(), which the
    // HttpTransport interface does not need to offer.
    transport_ = std::make_shared<HoldingTransport>();
    env.set<platform::HttpTransport>(transport_);
    env.set<platform::Bundle>(std::make_shared<platform::Bundle>(
        root_,
        Json{{"CFBundleIdentifier", "com.example.game"},
             {"CFBundleShortVersionString", "2.4.1"},
             {"CFBundleVersion", "241"}},
        Json{{"SDKBaseURL", "https://sdk.test"}, {"CollectBaseURL", "https://collect.test"}},
        Json::object()));
    env.set<platform::Device>(
        std::make_shared<platform::Device>(Json{{"IDFA", "6D92078A-8246-4BA4-AE5B-76104861E7DC"},
                                                {"IDFV", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}},
                                           root_));
    auto parameters = talvor::StaticParamete::manager();
    // The app, channel and version values match those in deviceReportFields(), which keeps the
    // signing input close to what this configuration would produce.
    parameters->setAppID("102023");
    parameters->setAppKey(std::string(kAppKey));
    parameters->setCchID("761");
    parameters->setMdID("md01");
    parameters->setSdkVersion("1.0.3");
    auto& defaults = env.get<platform::UserDefaults>();
    // Seeds the same two URLs that kInitAnswer carries, so order and login benchmarks do not
    // depend on an init answer having been handled first.
    defaults.setObject(talvor::kTalvorCreateOrderKey, "https://pay.test/order");
    defaults.setObject(talvor::kChannelLoginKey, "https://user.test/login");
    // Puts the SDK in a logged-in state. The user info is stored in encoded form, so it goes
    // through encodeString first.
    VXTools::saveLoginAccessToken("AT-9f8e7d6c5b4a");
    VXTools::saveLoginUserInfo(VXTools::encodeString("{\"uid\":\"u-77\",\"uname\":\"player\"}"));
  }
  // The environment goes before the directory its defaults file lives in. The error_code overload
  // keeps a failed removal from throwing out of a destructor.
  ~BenchEnvironment() {
    platform::Environment::uninstall();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  HoldingTransport& transport() { return *transport_; }
  void runUntilIdle() { platform::Environment::current().mainQueue().runUntilIdle(); }

 private:
  std::filesystem::path root_;
  std::shared_ptr<HoldingTransport> transport_;
};

// Built on the first call and reused until the program exits. Benchmarks therefore share stored
// defaults, login state and the transport, and one can see what an earlier one left behind.
BenchEnvironment& bench() {
  static BenchEnvironment environment;
  return environment;
}

// Strings, an integer and two floats, unsigned: there is no "sign" entry. The keys hold only
// lower-case letters and underscores, which keeps sign() on the map's own order; a capital or
// digit in a new key would change what the plain benchmarks measure.
Json deviceReportFields() {
  return Json{{"tm", 1700000456},
              {"sdk_ver", "1.0.3"},
              {"app_id", "102023"},
              {"cch_id", "761"},
              {"md_id", "md01"},
              {"package_name", "com.example.game"},
              {"idfa", "6D92078A-8246-4BA4-AE5B-76104861E7DC"},
              {"idfv", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
              {"wpi", 750.0},
              {"hpi", 1334.0},
              {"device_brand", "Apple"},
              {"device_model", "iPhone10,4"},
              {"net", "Unknow"},
              {"device_id", "0cc175b9c0f1b6a831c399e269772661"},
              {"os_ver", "16.7.2"},
              {"os", "iOS"},
              {"app_device", "9b2f6c1e0a4d4e7f8c3b5a6d7e8f9a0b"}};
}

// Signs from a const map, so the input survives and each iteration does the same work. Compare
// with the in-place variant, which gives its map away.
void BM_Sign17Fields(benchmark::State& state) {
  bench();
  const Json fields = deviceReportFields();
  for (auto _ : state) benchmark::DoNotOptimize(VXTools::sign(fields));
}
BENCHMARK(BM_Sign17Fields);

void BM_Sign17FieldsInPlace(benchmark::State& state) {
  // What the request builders do: the built map becomes the signed one.
  bench();
  const Json fields = deviceReportFields();
  for (auto _ : state) {
    // sign() is handed the map by move, so each iteration needs a new copy. It is made before the
    // clock starts, leaving only the signing in the reported time.
    Json copy = fields;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(VXTools::sign(std::move(copy)));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
// Without UseManualTime the value given to SetIterationTime would not be the reported one, and the
// copy would count.
BENCHMARK(BM_Sign17FieldsInPlace)->UseManualTime();

void BM_Sign17FieldsMixedCaseKeys(benchmark::State& state) {
  // Capitals and digits take the sorting path instead of the map's order.
  bench();
  const Json plain = deviceReportFields();
  Json fields = Json::object();
  int i = 0;
  // The prefix brings in a capital and the counter a digit: "app_device" becomes "Kapp_device0",
  // "app_id" becomes "Kapp_id1", and the last, "wpi", becomes "Kwpi16". Values are unchanged, but
  // the keys are two or three characters longer than in BM_Sign17Fields.
  for (const auto& [key, value] : plain.items()) fields["K" + key + std::to_string(i++)] = value;
  for (auto _ : state) benchmark::DoNotOptimize(VXTools::sign(fields));
}
BENCHMARK(BM_Sign17FieldsMixedCaseKeys);

void BM_AuthcodeEncode1KiB(benchmark::State& state) {
  const std::string text(1024, 'q');
  // Built once, so constructing the optional string is not part of each iteration.
  const std::optional<std::string> key = std::string(kAppKey);
  for (auto _ : state) benchmark::DoNotOptimize(talvor::DiscuzAuthentic::authcodeEncode(text, key));
}
BENCHMARK(BM_AuthcodeEncode1KiB);

void BM_AuthcodeDecode1KiB(benchmark::State& state) {
  const std::string text(1024, 'q');
  const std::optional<std::string> key = std::string(kAppKey);
  // Encoded once outside the loop; only decoding is timed.
  const std::string code = talvor::DiscuzAuthentic::authcodeEncode(text, key);
  for (auto _ : state) benchmark::DoNotOptimize(talvor::DiscuzAuthentic::authcodeDecode(code, key));
}
BENCHMARK(BM_AuthcodeDecode1KiB);

void BM_AuthcodeDecode1KiBPaddingStripped(benchmark::State& state) {
  // 1,025 bytes need two "=": the decoder gets there at its third attempt.
  const std::string text(1025, 'q');
  const std::optional<std::string> key = std::string(kAppKey);
  // Padding is stripped once, up front, so each iteration decodes the same unpadded text and
  // repeats the same failed attempts.
  std::string code = talvor::DiscuzAuthentic::authcodeEncode(text, key);
  while (!code.empty() && code.back() == '=') code.pop_back();
  for (auto _ : state) benchmark::DoNotOptimize(talvor::DiscuzAuthentic::authcodeDecode(code, key));
}
BENCHMARK(BM_AuthcodeDecode1KiBPaddingStripped);

// ---- Building and signing each request (up to the transport) --------------

void BM_RequestInit(benchmark::State& state) {
  // Installs the environment before the client is used. No answer is given in the request
  // benchmarks, so the held completion is simply replaced on the next iteration.
  bench();
  auto api = VXInterface::manager();
  for (auto _ : state) api->SDKRegister([](bool, const std::optional<std::string>&) {});
}
BENCHMARK(BM_RequestInit);

void BM_RequestOrder(benchmark::State& state) {
  bench();
  auto api = VXInterface::manager();
  for (auto _ : state) {
    // The role and server names contain non-ASCII characters and the subject a space, so the
    // request is not plain ASCII throughout.
    api->channelCreateOrder(6.0, "60 Gems", "ORD-20240101-0001", "勇者", 12, "1234567", 3,
                            "S3 风云", "ext",
                            [](const std::optional<Json>&, const std::optional<std::string>&) {});
  }
}
BENCHMARK(BM_RequestOrder);

void BM_RequestLogin(benchmark::State& state) {
  bench();
  auto api = VXInterface::manager();
  // Pairs that begin with a string become a JSON object, here with two keys. It is built once and
  // reused for each request.
  const Json login = {{"token", "channel-token-0123456789"}, {"super_user_id", "42"}};
  for (auto _ : state)
    api->checkChannelLogin(
        login, [](const std::optional<std::string>&, const std::optional<std::string>&) {});
}
BENCHMARK(BM_RequestLogin);

void BM_RequestDeviceReport(benchmark::State& state) {
  bench();
  for (auto _ : state) {
    // A fresh client: each one sends at most seven reports.
    auto api = std::make_shared<VXInterface>();
    // Client construction falls inside the measured time here, unlike in BM_AnswerDeviceReportOk.
    api->updataInfoData();
  }
}
BENCHMARK(BM_RequestDeviceReport);

void BM_RequestRunLogPoint(benchmark::State& state) {
  bench();
  auto api = VXInterface::manager();
  for (auto _ : state) api->updataTimePoint("login_success");
}
BENCHMARK(BM_RequestRunLogPoint);

void BM_RequestException(benchmark::State& state) {
  bench();
  auto api = VXInterface::manager();
  const std::optional<Json> message = Json("下单接口访问失败");
  for (auto _ : state) api->updataError("error_pay", message);
}
BENCHMARK(BM_RequestException);

void BM_RequestRoleAction(benchmark::State& state) {
  bench();
  auto api = VXInterface::manager();
  // Puts back the user from the setup, since an accepted login answer replaces it with the "uinfo"
  // text of kLoginAnswer.
  VXTools::saveLoginUserInfo(VXTools::encodeString("{\"uid\":\"u-77\",\"uname\":\"player\"}"));
  for (auto _ : state)
    api->updataRoleAction(2, "1234567", "勇者", 12, 3, "S3", "100", 5, "party", "extra");
}
BENCHMARK(BM_RequestRoleAction);

// ---- Answer handling: from the transport's completion to the result ---------

// Times only the answer: the completion, the main-queue hop and the handler.
template <class Send>
void answerLoop(benchmark::State& state, const std::string& body, Send send) {
  BenchEnvironment& environment = bench();
  for (auto _ : state) {
    // Not timed. It must leave a completion in the transport, otherwise answer() does nothing and
    // only an idle queue is measured.
    send();
    const auto start = std::chrono::steady_clock::now();
    environment.transport().answer(body);
    // Drains the main queue inside the timed span, because the handler runs there after the
    // completion has hopped over. It also keeps leftover work out of the next iteration. A request
    // sent by the handler itself stays unanswered, and the next send() replaces its completion.
    environment.runUntilIdle();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// The "\\/" sequences reach the parser as "\/", the JSON escape for a slash, so unescaping is part
// of the work.
const char* const kInitAnswer =
    "{\"code\":200,\"msg\":\"ok\",\"data\":{\"api\":{\"pay\":{\"cch_create_order\":\"https:\\/\\/"
    "pay.test\\/order\"},"
    "\"user\":{\"cch_login\":\"https:\\/\\/user.test\\/login\"}}}}";
const char* const kOrderAnswer =
    "{\"code\":200,\"msg\":\"ok\",\"data\":{\"cch_data\":{\"good_id\":\"g1\",\"good_name\":"
    "\"Gems\","
    "\"game_order_sn\":\"S1\",\"money\":6,\"remark\":\"r\"}}}";
// The "uinfo" here is not the encoded user from the setup, which is why the role-action benchmarks
// save that user again.
const char* const kLoginAnswer =
    "{\"code\":200,\"msg\":\"ok\",\"data\":{\"access_token\":\"AT-9f8e7d6c5b4a\",\"uinfo\":"
    "\"abcdefgh\"}}";
// Shared by the init and login refusals. It has no "data" object, and it still arrives with HTTP
// status 200.
const char* const kRefusal = "{\"code\":403,\"msg\":\"sign error\"}";

void BM_AnswerInitAccepted(benchmark::State& state) {
  // Stores both URLs (a user-defaults write with fsync) and records a point.
  auto api = VXInterface::manager();
  answerLoop(state, kInitAnswer,
             [&] { api->SDKRegister([](bool, const std::optional<std::string>&) {}); });
}
BENCHMARK(BM_AnswerInitAccepted)->UseManualTime();

// Sends the same request as the accepted case, so the difference between the two results comes
// from handling the answer.
void BM_AnswerInitRefused(benchmark::State& state) {
  auto api = VXInterface::manager();
  answerLoop(state, kRefusal,
             [&] { api->SDKRegister([](bool, const std::optional<std::string>&) {}); });
}
BENCHMARK(BM_AnswerInitRefused)->UseManualTime();

void BM_AnswerOrderAccepted(benchmark::State& state) {
  auto api = VXInterface::manager();
  // The callback is empty, which keeps the figure to the SDK's own parsing and dispatch.
  answerLoop(state, kOrderAnswer, [&] {
    api->channelCreateOrder(6.0, "60 Gems", "ORD-1", "勇者", 12, "1234567", 3, "S3", "ext",
                            [](const std::optional<Json>&, const std::optional<std::string>&) {});
  });
}
BENCHMARK(BM_AnswerOrderAccepted)->UseManualTime();

void BM_AnswerLoginAccepted(benchmark::State& state) {
  // Records a point, stores the token and the user info (fsync).
  auto api = VXInterface::manager();
  const Json login = {{"token", "t"}, {"super_user_id", "42"}};
  answerLoop(state, kLoginAnswer, [&] {
    api->checkChannelLogin(
        login, [](const std::optional<std::string>&, const std::optional<std::string>&) {});
  });
}
BENCHMARK(BM_AnswerLoginAccepted)->UseManualTime();

void BM_AnswerLoginRefused(benchmark::State& state) {
  auto api = VXInterface::manager();
  const Json login = {{"token", "t"}, {"super_user_id", "42"}};
  answerLoop(state, kRefusal, [&] {
    api->checkChannelLogin(
        login, [](const std::optional<std::string>&, const std::optional<std::string>&) {});
  });
}
BENCHMARK(BM_AnswerLoginRefused)->UseManualTime();

void BM_AnswerDeviceReportOk(benchmark::State& state) {
  // The client is created in the untimed part, and this temporary pointer is gone before the
  // answer arrives; only references held elsewhere can keep the client alive. The body is the bare
  // text "ok", not JSON.
  answerLoop(state, "ok", [&] { std::make_shared<VXInterface>()->updataInfoData(); });
}
BENCHMARK(BM_AnswerDeviceReportOk)->UseManualTime();

void BM_AnswerRunLogPoint(benchmark::State& state) {
  // Logged only.
  auto api = VXInterface::manager();
  answerLoop(state, "{\"code\":200}", [&] { api->updataTimePoint("pay"); });
}
BENCHMARK(BM_AnswerRunLogPoint)->UseManualTime();

void BM_AnswerException(benchmark::State& state) {
  auto api = VXInterface::manager();
  // Wrapped once outside the loop; the short text matters little, since building the request is
  // not timed here.
  const std::optional<Json> message = Json("x");
  answerLoop(state, "{\"code\":200}", [&] { api->updataError("error_pay", message); });
}
BENCHMARK(BM_AnswerException)->UseManualTime();

void BM_AnswerRoleAction(benchmark::State& state) {
  auto api = VXInterface::manager();
  // The login answers above stored a user info of their own.
  VXTools::saveLoginUserInfo(VXTools::encodeString("{\"uid\":\"u-77\",\"uname\":\"player\"}"));
  answerLoop(state, "{\"code\":200}", [&] {
    api->updataRoleAction(3, "1234567", "勇者", 12, 3, "S3", "100", 5, "party", "extra");
  });
}
BENCHMARK(BM_AnswerRoleAction)->UseManualTime();

}  // namespace

// Benchmarks run in one process, which is why the single environment from bench() can serve them
// all.
BENCHMARK_MAIN();
