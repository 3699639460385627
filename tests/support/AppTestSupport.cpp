#include "tests/support/AppTestSupport.h"

#include <chrono>
#include <fstream>

#include "platform/core/Environment.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"

namespace talvor_test {

// ---------------------------------------------------------------------------
// AppScriptedGame

void AppScriptedGame::gameDidLoad(std::shared_ptr<platform::EgretExternalInterface> external,
                                  const std::string& /*url*/, const std::string& page) {
  std::lock_guard<std::mutex> lock(mutex_);
  external_ = std::move(external);
  page_ = page;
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
  ++frames_;
  return !fail_frames_.load();
}

void AppScriptedGame::send(const std::string& text) {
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
// AppHarness

AppHarness::AppHarness(TestEnvironment& environment, Options options) : env(environment) {
  const auto web = env.scratch("web");
  {
    std::ofstream page(web / "index.html");
    page << "<!DOCTYPE html><title>test game</title>";
  }
  entryPageURL = "file://" + (web / "index.html").string();

  platform::Json settings = {{"GameURL", entryPageURL}};
  settings.update(options.settings);
  platform::Json profile = {
      {"IDFA", kAppTestIDFA}, {"PreferredLanguages", {"en-GB"}}, {"LocaleCountry", "US"}};
  profile.update(options.profile);
  platform::Json info = {{"CFBundleIdentifier", "com.talvor.test"},
                         {"CFBundleDisplayName", "Talvor Test"},
                         {"CFBundleShortVersionString", "1.0"},
                         {"CFBundleVersion", "1"}};

  platform::Environment& e = env.env();
  e.set<platform::Bundle>(
      std::make_shared<platform::Bundle>(env.scratch("bundle"), info, settings, profile));
  e.set<platform::Device>(std::make_shared<platform::Device>(profile, env.dataDirectory()));
  game = std::make_shared<AppScriptedGame>();
  e.set<platform::GameScript>(game);
  channel = std::make_shared<AppRecordingChannel>();
  e.set<platform::NQLCoreEntity>(channel);

  application = platform::UIApplication::sharedApplication();
  delegate = std::make_shared<shell::AppDelegate>();
  application->setDelegate(delegate);
}

bool AppHarness::launch() {
  return delegate->applicationDidFinishLaunchingWithOptions(application, std::nullopt);
}

bool AppHarness::startGame() {
  env.advance(std::chrono::milliseconds(500));
  env.waitFor([this] { return game->loaded() || game->failedCode().has_value(); });
  // The load result is posted; let it (and "@onState" starting) be delivered.
  env.runUntilIdle();
  return game->loaded();
}

}  // namespace talvor_test
