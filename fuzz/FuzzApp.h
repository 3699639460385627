// File: FuzzApp.h
//
// A fully wired shell for the fuzz targets that reach the app: the shell's
// own services (AppEnvironment::installServices: user defaults, the libcurl
// transport, the simulated channel, the cellular-data watcher), a bundle
// whose SDK and collect servers are an address that refuses connections,
// the stand-in runtime with a game that records what the shell sends it,
// and the AppDelegate launched and its game started. The main queue runs on
// virtual time, so each message costs only the work it causes; answers from
// the transport's and the channel's threads are served whenever the queue
// next runs.
//
// The keychain is kept in memory: which store holds the secrets does not
// change how messages are handled, and the Secret Service may not answer
// where fuzzing runs.
//
//   talvor_fuzz::FuzzApp app;          // launched, game running
//   app.send("{\"method\":\"goLogin\"}");  // dispatched, replies recorded
//   for (const auto& reply : app.takeReceived()) { ... }
//
// Main thread; one at a time (it installs the process's environment).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppEnvironment.h"
#include "app/QZASDKVRNOProxy.h"
#include "fuzz/FuzzSupport.h"
#include "platform/channel/SimulatedChannel.h"
#include "platform/core/Environment.h"
#include "platform/device/Bundle.h"
#include "platform/device/CellularData.h"
#include "platform/device/Device.h"
#include "platform/egret/GameScript.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIPresenter.h"

namespace talvor_fuzz {

// Nothing listens here: every request fails at once with "connection refused".
inline constexpr const char* kRefusingServer = "http://127.0.0.1:1";

struct ReceivedText {
  std::string name;
  std::string value;
};

// The game: keeps the runtime's interface and records what it is sent.
class RecordingGame : public platform::GameScript {
 public:
  void gameDidLoad(std::shared_ptr<platform::EgretExternalInterface> external,
                   const std::string& /*url*/, const std::string& /*page*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    external_ = std::move(external);
    loaded_ = true;
  }
  void gameDidFailToLoad(const std::string& /*url*/, long /*code*/) override { failed_ = true; }
  void receive(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({name, value});
  }

  bool loaded() const { return loaded_.load(); }
  bool failed() const { return failed_.load(); }
  // Over "callNative", as the game's scripts send; false before the load.
  bool send(const std::string& text) {
    std::shared_ptr<platform::EgretExternalInterface> external;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      external = external_;
    }
    if (!external) return false;
    external->call(shell::kCallNativeChannel, text);
    return true;
  }
  std::vector<ReceivedText> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(received_, {});
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::EgretExternalInterface> external_;  // guarded by mutex_
  std::vector<ReceivedText> received_;                          // guarded by mutex_
  std::atomic<bool> loaded_{false};
  std::atomic<bool> failed_{false};
};

class FuzzApp {
 public:
  FuzzApp() {
    const auto data = scratch_.path() / "data";
    const auto bundle_dir = scratch_.path() / "bundle";
    const auto web = scratch_.path() / "web";
    for (const auto& folder : {data, bundle_dir, web}) std::filesystem::create_directories(folder);
    std::ofstream(web / "index.html") << "<!DOCTYPE html><title>fuzz game</title>";
    std::ofstream(bundle_dir / "TalvorSDKParameter.plist", std::ios::binary)
        << *platform::writePropertyList(
               {{"appID", "102023"}, {"cchID", "761"}, {"mdID", "1108"}, {"sdkVersion", "2.3.1"}},
               platform::PropertyListFormat::kXml);

    platform::Environment::install(
        std::make_unique<platform::Environment>(platform::MainQueue::Mode::kVirtualTime, data));
    platform::Environment& env = platform::Environment::current();
    env.log().setCapture(false);
    env.wallClock().setFixedMilliseconds(kFuzzNowMs);
    // What the stand-ins would show a person: neither printed nor kept.
    platform::UIPresenter::current().setRecords(false);
    platform::UIPresenter::current().setPrintsToStderr(false);

    const platform::Json profile = {{"IDFA", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                    {"PreferredLanguages", {"zh-Hans-CN"}},
                                    {"LocaleCountry", "CN"}};
    const platform::Json settings = {{"GameURL", "file://" + (web / "index.html").string()},
                                     {"SDKBaseURL", kRefusingServer},
                                     {"CollectBaseURL", kRefusingServer},
                                     {"AppKey", kFuzzAppKey}};
    const platform::Json info = {{"CFBundleIdentifier", "com.talvor.fuzz"},
                                 {"CFBundleDisplayName", "Talvor Fuzz"},
                                 {"CFBundleShortVersionString", "1.0"},
                                 {"CFBundleVersion", "1"}};
    auto bundle = std::make_shared<platform::Bundle>(bundle_dir, info, settings, profile);
    env.set<platform::Bundle>(bundle);
    env.set<platform::Device>(std::make_shared<platform::Device>(profile, data));
    shell::AppEnvironment::installServices(env, bundle);
    env.set<platform::KeychainStore>(std::make_shared<MemoryKeychain>());
    game_ = std::make_shared<RecordingGame>();
    env.set<platform::GameScript>(game_);

    application_ = platform::UIApplication::sharedApplication();
    delegate_ = std::make_shared<shell::AppDelegate>();
    application_->setDelegate(delegate_);
    if (!delegate_->applicationDidFinishLaunchingWithOptions(application_, std::nullopt)) {
      std::fprintf(stderr, "talvor_fuzz: the app did not launch\n");
      std::abort();
    }
    // The delayed start, then the entry page's load off the main thread.
    env.mainQueue().advance(std::chrono::nanoseconds(shell::AppDelegate::kDelayedStartNanoseconds));
    env.mainQueue().runUntil([this] { return game_->loaded() || game_->failed(); },
                             std::chrono::seconds(20));
    env.mainQueue().runUntilIdle();
    if (!game_->loaded()) {
      std::fprintf(stderr, "talvor_fuzz: the game's entry page did not load\n");
      std::abort();
    }
    game_->take();
  }
  FuzzApp(const FuzzApp&) = delete;
  FuzzApp& operator=(const FuzzApp&) = delete;
  // Stops the channel's and the watcher's threads, then the environment.
  ~FuzzApp() {
    platform::Environment& env = platform::Environment::current();
    if (auto channel = env.find<platform::SimulatedChannel>()) channel->stop();
    if (auto cellular = env.find<platform::CellularData>()) cellular->stop();
    delegate_.reset();
    application_.reset();
    game_.reset();
    platform::Environment::uninstall();
  }

  // Sends `text` as the game would and serves the main queue until the
  // dispatcher (and whatever is due) has run.
  void send(const std::string& text) {
    game_->send(text);
    serve();
  }
  void serve() { platform::Environment::current().mainQueue().runUntilIdle(); }
  // What the game was sent since the last call.
  std::vector<ReceivedText> takeReceived() { return game_->take(); }

  shell::AppDelegate& delegate() { return *delegate_; }
  shell::QZASDKVRNOProxy& proxy() { return *delegate_->proxy(); }

 private:
  ScratchFolder scratch_;
  std::shared_ptr<RecordingGame> game_;
  std::shared_ptr<platform::UIApplication> application_;
  std::shared_ptr<shell::AppDelegate> delegate_;
};

}  // namespace talvor_fuzz
