// File: FacadeTestFixture.h
//
// The environment of the facade tests: an in-memory bundle with its SDK
// configuration file, the device, user defaults, an in-memory keychain, a
// recording HTTP transport that answers by URL path, the simulated channel
// and the cellular-data watcher.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/channel/SimulatedChannel.h"
#include "platform/core/Environment.h"
#include "platform/core/Json.h"
#include "platform/device/Bundle.h"
#include "platform/device/CellularData.h"
#include "platform/device/Device.h"
#include "platform/net/HttpTransport.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/TalvorManager.h"
#include "sdk/TalvorTypes.h"
#include "sdk/VXTools.h"
#include "tests/support/ChannelWait.h"
#include "tests/support/TestEnvironment.h"

namespace facade_test {

using platform::Json;

// The path constants are compared with the end of a request URL, so a rule for kOrderPath answers
// a request to kOrderURL without naming the host. If one of the order or login addresses changes,
// its path constant must stay a suffix of it, or the requests find no rule and wait.
inline constexpr const char* kSdkBase = "https://sdk.test";
inline constexpr const char* kCollectBase = "https://collect.test";
inline constexpr const char* kOrderURL = "https://sdk.test/order/create";
inline constexpr const char* kLoginURL = "https://sdk.test/user/login";
inline constexpr const char* kInitPath = "/sdk/v1/init/_do";
inline constexpr const char* kDevicePath = "/v2/Device/cl";
inline constexpr const char* kRunLogPath = "/v2/SdkRunLog/cl";
inline constexpr const char* kExceptionPath = "/v2/SdkRunLog/exceptions";
inline constexpr const char* kRolePath = "/v2/Game/roleActionCl";
inline constexpr const char* kOrderPath = "/order/create";
inline constexpr const char* kLoginPath = "/user/login";
inline constexpr const char* kAppKey = "K3y5of15Letters";

// Keeps the items in a map that lives as long as the object, and the fixture creates one per test,
// so nothing stored by one test reaches the next. The mutex guards the map against use from
// several threads.
class MemoryKeychain : public platform::KeychainStore {
 public:
  // Returns a copy, so the text stays valid after the lock is released. A missing key gives
  // nullopt, which callers can tell apart from a stored empty text.
  std::optional<std::string> textForKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool setText(const std::string& key, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[key] = text;
    return true;
  }
  // Succeeds for an absent key too, since erasing nothing is not an error here.
  bool removeKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.erase(key);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// The form fields of a request body ("key=value&..."; only "+" is escaped).
inline std::map<std::string, std::string> formFields(const std::string& body) {
  // Splits at "&", then at the first "=" of the pair, so later "=" signs stay in the value. For
  // "a=1%2B2&b&=x" the result is a -> "1+2" and b -> "": a pair without "=" gets an empty value
  // and one without a key is dropped. A repeated key keeps its last value.
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    // The last pair has no "&" after it. Ending it at the body's end moves start past the size
    // below, which finishes the loop.
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    // Without "=", eq is npos and substr(0, npos) takes the whole pair as the key.
    std::string key = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    // The search resumes at the "+" just written, which cannot begin another "%2B", so the loop
    // moves forward and adjacent escapes are still found.
    for (size_t at = value.find("%2B"); at != std::string::npos; at = value.find("%2B", at)) {
      value.replace(at, 3, "+");
    }
    if (!key.empty()) fields[key] = value;
    start = end + 1;
  }
  return fields;
}

// Records every request and answers those whose URL path has a rule, from
// a main-queue task (never inside send()). Requests without a rule wait.
class FakeTransport : public platform::HttpTransport {
 public:
  // One recorded request with its parsed body and the thread that called send().
  struct Sent {
    platform::HttpRequest request;
    std::map<std::string, std::string> fields;
    std::thread::id thread;
  };
  // The rules set exactly one of the two members: answerPath() the response, failPath() the error.
  // Both are passed to the completion as they are.
  struct Answer {
    std::optional<platform::HttpResponse> response;
    std::optional<platform::HttpError> error;
  };

  // Device, run-log, exception and role requests get a standing answer, so tests need not set one
  // up. Init, login and order have none; a test that needs their outcome must add the rule before
  // the request is sent, because rules are looked up at that moment.
  FakeTransport() {
    answerPath(kDevicePath, "ok");
    answerPath(kRunLogPath, R"({"code":200})");
    answerPath(kExceptionPath, R"({"code":200})");
    answerPath(kRolePath, R"({"code":200})");
  }

  // Records the request before looking for a rule, so unanswered requests count as well. The
  // record is complete when send() returns, which lets tests inspect requests made inside an SDK
  // call without waiting.
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override {
    std::optional<Answer> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back({request, formFields(request.body), std::this_thread::get_id()});
      // There is no break, so if several suffixes match, the last in map order wins. With rules
      // for "/cl" and "/v2/Device/cl", a device request gets the second, as "/v" sorts after "/c".
      for (const auto& [suffix, rule] : rules_) {
        if (endsWith(request.url, suffix)) answer = rule;
      }
    }
    if (!answer) return;
    // The answer is copied into the task, so replacing the rule later does not change a reply
    // already under way. The lock has been released by now.
    platform::mainQueue().post(
        [completion, answer = *answer] { completion(answer.response, answer.error); });
  }

  // Standing rules, replacing an earlier one for the same path.
  void answerPath(const std::string& suffix, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[suffix] = Answer{platform::HttpResponse{200, body}, std::nullopt};
  }
  // Gives the completion an error and no response, which is a failed transfer rather than a
  // refusal by the server.
  void failPath(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[suffix] =
        Answer{std::nullopt, platform::HttpError{"NSURLErrorDomain", -1009, "offline"}};
  }

  // Returns copies in sending order. The mutex is not recursive, so countTo() and points() leave
  // the locking to this method; taking the lock there as well would deadlock.
  std::vector<Sent> sentTo(const std::string& suffix) const {
    std::vector<Sent> matching;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& sent : sent_) {
      if (endsWith(sent.request.url, suffix)) matching.push_back(sent);
    }
    return matching;
  }
  size_t countTo(const std::string& suffix) const { return sentTo(suffix).size(); }
  size_t total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.size();
  }
  // The run-log points ("action" of the run-log requests), oldest first.
  std::vector<std::string> points() const {
    std::vector<std::string> names;
    // at() throws if a run-log request has no "action", so such a request cannot pass unnoticed.
    for (const auto& sent : sentTo(kRunLogPath)) names.push_back(sent.fields.at("action"));
    return names;
  }

 private:
  // The size check comes first because the subtraction would wrap around for a text shorter than
  // the suffix. For kOrderURL (29 characters) and kOrderPath (13) the comparison starts at 16.
  static bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::map<std::string, Answer> rules_;
};

// Everything a result block receives, with the thread it ran on.
class BlockRecorder {
 public:
  struct Call {
    talvor::TalvorResultInfo result;
    bool onMainThread;
  };

  // Gives an empty result when nothing was recorded, since back() on an empty vector is undefined.
  talvor::TalvorResultInfo last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.empty() ? talvor::TalvorResultInfo{} : calls_.back().result;
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  // The returned function keeps a plain pointer to this recorder, so the recorder must stay alive
  // for as long as the function can be called.
  std::function<void(const talvor::TalvorResultInfo&)> block() {
    return [this](const talvor::TalvorResultInfo& result) {
      const bool main = platform::mainQueue().isMainThread();
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({result, main});
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Base of the facade tests. It prepares the surroundings but does not start the SDK, so a derived
// test chooses its starting state: untouched, after startSdk(), after storeLogin(), or both.
class FacadeTest : public ::testing::Test {
 protected:
  FacadeTest() {
    platform::Environment& env = env_.env();
    bundle_dir_ = env_.scratch("bundle");
    writeParameterFile(
        Json{{"appID", "1001"}, {"cchID", "7"}, {"mdID", "3"}, {"sdkVersion", "2.1"}});
    const Json info = {{"CFBundleIdentifier", "com.example.game"},
                       {"CFBundleShortVersionString", "1.0"},
                       {"CFBundleVersion", "10"}};
    const Json settings = {
        {"SDKBaseURL", kSdkBase}, {"CollectBaseURL", kCollectBase}, {"AppKey", kAppKey}};
    // The services are registered under the platform types, not the test types, so a lookup by
    // KeychainStore or HttpTransport finds the in-memory versions. Registration comes before a
    // test body can ask for the manager.
    env.set<platform::Bundle>(
        std::make_shared<platform::Bundle>(bundle_dir_, info, settings, Json::object()));
    env.set<platform::Device>(
        std::make_shared<platform::Device>(Json::object(), env_.dataDirectory()));
    env.set<platform::UserDefaults>(
        std::make_shared<platform::UserDefaults>(env_.dataDirectory() / "defaults.plist"));
    env.set<platform::KeychainStore>(std::make_shared<MemoryKeychain>());
    env.set<platform::HttpTransport>(transport_);
    env.set<platform::NQLCoreEntity>(channel_);
    env.set<platform::CellularData>(cellular_);
  }

  ~FacadeTest() override {
    // Their threads call into the facade; stop them while it still stands.
    channel_->stop();
    cellular_->stop();
  }

  // Replaces the former content. The temporary stream closes at the end of the statement, so the
  // file is complete on disk when the method returns.
  void writeParameterFile(const Json& dictionary) {
    std::ofstream(bundle_dir_ / "TalvorSDKParameter.plist")
        << *platform::writePropertyList(dictionary, platform::PropertyListFormat::kXml);
  }

  std::shared_ptr<talvor::TalvorManager> sdk() { return talvor::TalvorManager::manager(); }

  bool waitFor(const std::function<bool()>& done) {
    return talvor_test::waitForChannel(env_, done);
  }
  // Waits until the channel has delivered `n` callbacks named `name` in all.
  bool waitForDelivered(const char* name, size_t n) {
    // Idleness is required too, so reaching the count while the channel is still busy does not end
    // the wait.
    return waitFor([&] { return channel_->deliveredCount(name) >= n && channel_->isIdle(); });
  }

  // Hands out the order and login addresses. Their paths match kOrderPath and kLoginPath, which is
  // how a later order request reaches the rule a test has set.
  static std::string initAnswer() {
    return Json{
        {"code", 200},
        {"data",
         {{"api",
           {{"pay", {{"cch_create_order", kOrderURL}}}, {"user", {{"cch_login", kLoginURL}}}}}}}}
        .dump();
  }

  // sdkInitWithBlock with an ok answer; returns once the init block has run.
  void startSdk(BlockRecorder& init) {
    // The rule must exist before the init request goes out, or that request is never answered.
    // Pass an unused recorder, as the wait is for a count of exactly one. A failed ASSERT leaves
    // only this helper, not the calling test.
    transport_->answerPath(kInitPath, initAnswer());
    sdk()->sdkInitWithBlock(init.block());
    ASSERT_TRUE(waitFor([&] { return init.count() == 1; }));
  }

  // A verified login as it leaves its traces: access token and user info.
  void storeLogin() {
    sdk()->configBasicParameter();  // the app key codes the user info
    talvor::VXTools::saveLoginAccessToken("AT-1");
    talvor::VXTools::saveLoginUserInfo(
        talvor::VXTools::encodeString(R"({"uid":"u-1","uname":"player"})"));
  }

  // Declared first, so it is destroyed last, after the fixture has dropped its own references to
  // the transport, channel and watcher.
  talvor_test::TestEnvironment env_;
  std::filesystem::path bundle_dir_;
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  // The members below are built before the constructor body runs, which registers them. With these
  // default settings a payment is reported as successful; tests that want to send the outcome
  // themselves switch payResult to kNone.
  std::shared_ptr<platform::SimulatedChannel> channel_ =
      std::make_shared<platform::SimulatedChannel>(Json::object());
  std::shared_ptr<platform::CellularData> cellular_ =
      std::make_shared<platform::CellularData>(Json::object());
};

}  // namespace facade_test
