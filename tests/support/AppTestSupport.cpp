/*
 * Gives the shell's tests a game, a channel and an HTTP transport that record what reaches them,
 * and a harness that wires them into a test environment. The harness installs the services first
 * and makes the delegate last; a test then calls launch(), startGame() for the entry page and
 * startSdk() for the init answer. Requests end in the transport's record and their completions
 * come back as main-queue tasks, so the test has to serve that queue. The fakes guard their
 * records with a mutex and hand out copies, so a test can read while other threads add.
 */
#include "tests/support/AppTestSupport.h"

#include <chrono>
#include <fstream>

#include "app/QZASDKVRNOProxy.h"
#include "platform/core/Environment.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FileKeychainStore.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/TalvorManager.h"
#include "tests/support/ChannelWait.h"

namespace talvor_test {

// ---------------------------------------------------------------------------
// AppScriptedGame

void AppScriptedGame::gameDidLoad(std::shared_ptr<platform::EgretExternalInterface> external,
                                  const std::string& /*url*/, const std::string& page) {
  std::lock_guard<std::mutex> lock(mutex_);
  external_ = std::move(external);
  page_ = page;
  // Set last, because loaded() reads it without the mutex: whoever sees true can rely on external_
  // and page_ being in place.
  loaded_ = true;
}

void AppScriptedGame::gameDidFailToLoad(const std::string& /*url*/, long code) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_code_ = code;
}

void AppScriptedGame::receive(const std::string& name, const std::string& value) {
  const bool main = platform::Environment::current().mainQueue().isMainThread();
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back({name, value, main});
}

bool AppScriptedGame::frame(uint64_t /*index*/) {
  // Failed frames count too, so frames() still grows after failFrames().
  ++frames_;
  return !fail_frames_.load();
}

void AppScriptedGame::send(const std::string& text) {
  // The pointer is copied under the lock and called after it is released: if the call led back
  // into receive() on this thread, holding mutex_ would deadlock. Before the page has loaded the
  // pointer is null and the text is dropped.
  std::shared_ptr<platform::EgretExternalInterface> external;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    external = external_;
  }
  if (external) external->call("callNative", text);
}

std::optional<long> AppScriptedGame::failedCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_code_;
}

std::string AppScriptedGame::page() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_;
}

std::vector<AppReceivedText> AppScriptedGame::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<platform::Json> AppScriptedGame::receivedOn(const std::string& name) const {
  std::vector<platform::Json> out;
  for (const auto& text : received()) {
    if (text.name != name) continue;
    auto read = platform::readJson(text.value);
    // Text that is not valid JSON is kept as a JSON string, so a plain hello shows up as "hello"
    // instead of vanishing from the list.
    out.push_back(read.value ? *read.value : platform::Json(text.value));
  }
  return out;
}

void AppScriptedGame::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

// ---------------------------------------------------------------------------
// AppRecordingChannel

std::vector<std::string> AppRecordingChannel::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void AppRecordingChannel::record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

bool AppRecordingChannel::applicationOpenURL(std::shared_ptr<platform::UIApplication>,
                                             const std::string& url, const platform::Json&) {
  record("applicationOpenURL " + url);
  return openURLAnswer.load();
}

void AppRecordingChannel::applicationDidBecomeActive(std::shared_ptr<platform::UIApplication>) {
  record("applicationDidBecomeActive");
}

void AppRecordingChannel::applicationWillEnterForeground(std::shared_ptr<platform::UIApplication>) {
  record("applicationWillEnterForeground");
}

void AppRecordingChannel::applicationDidEnterBackground(std::shared_ptr<platform::UIApplication>) {
  record("applicationDidEnterBackground");
}

// ---------------------------------------------------------------------------
// AppFakeTransport

namespace {

// Splits a form body at "&" and at the first "=" of each pair. "a=1%2B2&b" gives a = "1+2" and b =
// "". Other percent escapes stay as sent, and a repeated name keeps its last value.
std::map<std::string, std::string> formFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    for (size_t at = value.find("%2B"); at != std::string::npos; at = value.find("%2B", at)) {
      value.replace(at, 3, "+");
    }
    fields[pair.substr(0, eq)] = value;
    start = end + 1;
  }
  return fields;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The length test comes first; without it the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

AppFakeTransport::AppFakeTransport() {
  answerPath("/v2/Device/cl", "ok");
  answerPath("/v2/SdkRunLog/cl", R"({"code":200})");
  answerPath("/v2/SdkRunLog/exceptions", R"({"code":200})");
  answerPath(kAppTestRolePath, R"({"code":200})");
}

void AppFakeTransport::send(platform::HttpRequest request, platform::HttpCompletion completion) {
  std::optional<Answer> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is no break, so when several suffixes match, the one that sorts last in the map
    // decides.
    for (const auto& [suffix, rule] : rules_) {
      if (endsWith(request.url, suffix)) answer = rule;
    }
    // Recorded before the rule is looked at, so sent() also lists requests that are still waiting
    // for an answer.
    sent_.push_back({request, formFields(request.body)});
    if (!answer) {
      // Parked under the same lock as the lookup. Were it released in between, setRule() could add
      // the matching rule and scan waiting_ too early, and this request would never be answered.
      waiting_.push_back({request.url, std::move(completion)});
      return;
    }
  }
  platform::mainQueue().post(
      [completion, answer = *answer] { completion(answer.response, answer.error); });
}

void AppFakeTransport::setRule(const std::string& suffix, Answer answer) {
  // Matching completions are moved out under the lock and posted after it is released, each with
  // its own copy of the answer. Requests of the same path that come later find the rule in send().
  std::vector<platform::HttpCompletion> now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[suffix] = answer;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (endsWith(it->first, suffix)) {
        now.push_back(std::move(it->second));
        // erase() returns the next element, so the iterator moves on by itself only in the other
        // branch.
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& completion : now) {
    platform::mainQueue().post([completion, answer] { completion(answer.response, answer.error); });
  }
}

void AppFakeTransport::answerPath(const std::string& suffix, const std::string& body) {
  setRule(suffix, Answer{platform::HttpResponse{200, body}, std::nullopt});
}

void AppFakeTransport::failPath(const std::string& suffix) {
  // A failure below HTTP: there is no response at all, so the completion gets an error and no
  // status code.
  setRule(suffix, Answer{std::nullopt, platform::HttpError{"curl", 7, "connection refused"}});
}

std::vector<AppFakeTransport::Sent> AppFakeTransport::sentTo(const std::string& suffix) const {
  std::vector<Sent> matching;
  for (auto& one : sent()) {
    if (endsWith(one.request.url, suffix)) matching.push_back(one);
  }
  return matching;
}

std::vector<AppFakeTransport::Sent> AppFakeTransport::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

// ---------------------------------------------------------------------------
// AppHarness

AppHarness::AppHarness(TestEnvironment& environment, Options options) : env(environment) {
  const auto web = env.scratch("web");
  {
    // The inner scope closes the stream, so the page is fully on disk before its URL is used.
    std::ofstream page(web / "index.html");
    page << "<!DOCTYPE html><title>test game</title>";
  }
  entryPageURL = "file://" + (web / "index.html").string();

  platform::Json settings = {{"GameURL", entryPageURL},
                             {"SDKBaseURL", kAppTestSdkBase},
                             {"CollectBaseURL", kAppTestCollectBase},
                             {"AppKey", kAppTestAppKey}};
  // Keys given by the test replace the defaults of the same name, and the others stay. This has to
  // happen before the bundle is built from settings.
  settings.update(options.settings);
  platform::Json profile = {
      {"IDFA", kAppTestIDFA}, {"PreferredLanguages", {"en-GB"}}, {"LocaleCountry", "US"}};
  profile.update(options.profile);
  const std::string identifier = "com.talvor.test";
  platform::Json info = {{"CFBundleIdentifier", identifier},
                         {"CFBundleDisplayName", "Talvor Test"},
                         {"CFBundleShortVersionString", "1.0"},
                         {"CFBundleVersion", "1"}};
  const auto bundle_dir = env.scratch("bundle");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the Bundle for this folder is made.
  std::ofstream(bundle_dir / "TalvorSDKParameter.plist", std::ios::binary)
      << *platform::writePropertyList(
             {{"appID", "102023"}, {"cchID", "761"}, {"mdID", "1108"}, {"sdkVersion", "2.3.1"}},
             platform::PropertyListFormat::kXml);

  platform::Environment& e = env.env();
  const auto& data = env.dataDirectory();
  e.set<platform::Bundle>(std::make_shared<platform::Bundle>(bundle_dir, info, settings, profile));
  e.set<platform::Device>(std::make_shared<platform::Device>(profile, data));
  e.set<platform::UserDefaults>(std::make_shared<platform::UserDefaults>(
      platform::AppFolders::userDefaultsFile(data, identifier)));
  e.set<platform::KeychainStore>(std::make_shared<platform::FileKeychainStore>(
      platform::AppFolders::keychainFallbackFile(data)));
  transport = std::make_shared<AppFakeTransport>();
  e.set<platform::HttpTransport>(transport);
  cellular = std::make_shared<platform::CellularData>(profile);
  e.set<platform::CellularData>(cellular);
  game = std::make_shared<AppScriptedGame>();
  e.set<platform::GameScript>(game);
  if (options.simulatedChannel) {
    simulated = std::make_shared<platform::SimulatedChannel>(profile);
    // One object is registered under both types, so code that asks for the channel and code that
    // asks for the simulation share the same state.
    e.set<platform::NQLCoreEntity>(simulated);
    e.set<platform::SimulatedChannel>(simulated);
  } else {
    channel = std::make_shared<AppRecordingChannel>();
    e.set<platform::NQLCoreEntity>(channel);
  }

  // Made after all services are installed, so whatever the application and the delegate look up in
  // the environment is already the test's own.
  application = platform::UIApplication::sharedApplication();
  delegate = std::make_shared<shell::AppDelegate>();
  application->setDelegate(delegate);
}

AppHarness::~AppHarness() {
  // Their threads call into the facade, which goes with the environment.
  if (simulated) simulated->stop();
  cellular->stop();
}

bool AppHarness::launch() {
  return delegate->applicationDidFinishLaunchingWithOptions(application, std::nullopt);
}

bool AppHarness::startGame() {
  env.advance(std::chrono::milliseconds(500));
  // The result is not checked here: after a time-out loaded() is still false, and so is what this
  // method returns. Waiting for a failure code as well ends the wait early when the page cannot be
  // loaded.
  env.waitFor([this] { return game->loaded() || game->failedCode().has_value(); });
  // The load result is posted; let it (and "@onState" starting) be delivered.
  env.runUntilIdle();
  return game->loaded();
}

bool AppHarness::startSdk() {
  const platform::Json answer = {{"code", 200},
                                 {"msg", "ok"},
                                 {"data",
                                  {{"api",
                                    {{"pay", {{"cch_create_order", kAppTestOrderURL}}},
                                     {"user", {{"cch_login", kAppTestLoginURL}}}}}}}};
  // Works whether the init request has been sent or not: a waiting one is answered now, a later
  // one when it arrives.
  transport->answerPath(kAppTestInitPath, answer.dump());
  std::shared_ptr<talvor::TalvorManagerDelegate> proxy = delegate->proxy();
  // Without a proxy this returns false at once instead of waiting for a listener that could not
  // match.
  return proxy &&
         waitFor([proxy] { return talvor::TalvorManager::manager()->managerDelegate() == proxy; });
}

void AppHarness::answerLogins(const std::string& accessToken) {
  // The rule stands for every later login; calling this again with another token replaces it. A
  // login request that is already waiting is answered as well.
  transport->answerPath(
      kAppTestLoginPath,
      platform::Json{{"code", 200},
                     {"msg", "ok"},
                     {"data", {{"access_token", accessToken}, {"uinfo", "not-an-authcode"}}}}
          .dump());
}

void AppHarness::sendAndDispatch(const std::string& text) {
  game->send(text);
  env.runUntilIdle();
}

bool AppHarness::waitFor(const std::function<bool()>& done) {
  return waitForChannel(env, done);
}

}  // namespace talvor_test
