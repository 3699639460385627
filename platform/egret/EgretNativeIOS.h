// File: EgretNativeIOS.h
//
// The launcher of the headless game runtime. It keeps its settings, makes
// the runtime's root view, binds to a view controller (the device profile's
// "RefuseViewController" makes it refuse), loads the entry page on
// startGame (file, http and https URLs; off the main thread), runs a 60 Hz
// frame loop on the main queue and carries texts between the shell and the
// game's scripts (GameScript.h).
//
// What it reports under its own names, each value a text:
//   "@onState"          {"state":"starting"} once the entry page has loaded,
//                       then {"state":"running"} on the first frame
//   "@egretGameStarted" the milliseconds since startGame, after the first frame
//   "@onError"          {"error":"load","url":...,"code":...} when the entry
//                       page did not load (code: the HTTP status; 404 or 403
//                       for a file; -1 when no answer came), or
//                       {"error":"stopRunning"} when a frame failed
//   "@onJSError"        a script error text
//
//   auto runtime = std::make_shared<platform::EgretNativeIOS>();
//   runtime->config()->useCutout = true;
//   auto view = runtime->createEAGLView();
//
// Made with std::make_shared, on the main thread. Every member is
// main-thread only except callExternalInterface and the read-only
// observers at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/MainQueue.h"
#include "platform/egret/EgretNativeConfig.h"
#include "platform/egret/GameScript.h"

namespace platform {

class UIView;
class UIViewController;
class UIWindow;

inline constexpr const char* kEgretOnStateEvent = "@onState";
inline constexpr const char* kEgretOnErrorEvent = "@onError";
inline constexpr const char* kEgretOnJSErrorEvent = "@onJSError";
inline constexpr const char* kEgretGameStartedEvent = "@egretGameStarted";

class EgretNativeIOS : public std::enable_shared_from_this<EgretNativeIOS> {
 public:
  using ExternalInterfaceCallback = std::function<void(const std::string& value)>;

  // 60 frames a second.
  static constexpr Duration kFrameInterval = Duration(16666667);

  // A launcher with its settings at their defaults, no callbacks, game not started.
  EgretNativeIOS();
  EgretNativeIOS(const EgretNativeIOS&) = delete;
  EgretNativeIOS& operator=(const EgretNativeIOS&) = delete;
  ~EgretNativeIOS();

  // The launcher's one settings object.
  std::shared_ptr<EgretNativeConfig> config() const { return config_; }
  // The runtime's root view (the same one on every call): the whole screen
  // when config()->useCutout is set, the safe area otherwise.
  std::shared_ptr<UIView> createEAGLView();
  // Binds the runtime to `controller`: its own transparent window is made
  // key and visible with the controller as root, and the status bar is
  // hidden. false (nothing done) for a null controller or when the device
  // profile makes the runtime refuse.
  bool initWithViewController(const std::shared_ptr<UIViewController>& controller);
  // The bound controller, or nullptr.
  std::shared_ptr<UIViewController> getRootViewController() const { return controller_; }

  // Registers (or replaces) the callback for texts the game sends under
  // `name`; see EgretExternalInterface::call.
  void setExternalInterface(const std::string& name, ExternalInterfaceCallback callback);
  // Starts the game from the entry page at `url`; from its return on, the
  // game counts as started. A second call is ignored.
  void startGame(const std::string& url);
  // Any thread. Before the game has started (or after destroy): dropped.
  // Afterwards the text goes to the game's scripts synchronously, on the
  // calling thread.
  void callExternalInterface(const std::string& name, const std::string& value);
  // No effect before the game has started.
  void pause();
  void resume();
  // Tears the runtime down: no more frames, callbacks or texts.
  void destroy();

  // Observers (any thread).
  bool isGameStarted() const { return started_.load(); }
  bool isPaused() const { return paused_.load(); }
  bool isRunning() const { return running_.load(); }
  uint64_t frameCount() const { return frame_count_.load(); }
  // Main thread. The runtime's own window, once bound.
  std::shared_ptr<UIWindow> runtimeWindow() const { return window_; }

 private:
  class Channel;
  struct LoadResult {
    bool ok = false;
    std::string page;
    long code = 0;
  };

  void loadEntryPage(const std::string& url);
  void didLoad(uint64_t generation, LoadResult result);
  void scheduleFrame();
  void frame(uint64_t generation);
  void report(const std::string& name, const std::string& value);
  std::shared_ptr<GameScript> script() const;

  const std::shared_ptr<EgretNativeConfig> config_;
  const std::shared_ptr<Channel> channel_;
  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIViewController> controller_;
  std::shared_ptr<UIWindow> window_;
  std::optional<std::string> url_;
  Duration started_at_{0};
  uint64_t load_generation_ = 0;   // moves on with destroy(): late loads are dropped
  uint64_t frame_generation_ = 0;  // moves on with pause(), resume() and destroy()
  bool loaded_ = false;
  bool destroyed_ = false;
  std::thread loader_;  // reads file entry pages

  std::atomic<bool> started_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> frame_count_{0};
  mutable std::mutex mutex_;
  std::shared_ptr<GameScript> script_;  // guarded by mutex_
};

}  // namespace platform
