/*
 * Takes a scripted game from its entry page to a running frame loop. startGame() picks up the
 * installed GameScript, and loadEntryPage() reads the page on a worker thread or through the HTTP
 * transport. Both ways post their result to the main queue, where didLoad() reports it, hands the
 * page to the script and schedules the first frame(). Texts for the shell are queued through
 * Channel, while texts for the script go straight to receive(). Generation counters turn posts
 * left over from before a pause, resume or destroy into no-ops, and destroy() is final because
 * destroyed_ is never cleared.
 */
#include "platform/egret/EgretNativeIOS.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/Environment.h"
#include "platform/core/Json.h"
#include "platform/core/Log.h"
#include "platform/device/Device.h"
#include "platform/net/HttpTransport.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIPresenter.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/URL.h"

namespace platform {

namespace {

// Codes for loads that have no HTTP status. They share LoadResult::code with real statuses, so
// scripts and "@onError" see a single range of numbers.
constexpr long kNoAnswerCode = -1;
constexpr long kFileMissingCode = 404;
constexpr long kFileUnreadableCode = 403;

// The runtime's root view; its own class name makes presented lines readable.
class EAGLView : public UIView {
 public:
  using UIView::UIView;
  std::string className() const override { return "EAGLView"; }
};

// The value of one hex digit in either case ('f' gives 5 + 10 = 15), or -1, which filePath() uses
// to tell a real escape from a bare '%'.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file URL ("file:///a/b%20c" -> "/a/b c"), or nullopt
// for a file URL that names another host or no absolute path.
std::optional<std::string> filePath(const std::string& url) {
  const std::string rest = url.substr(std::string("file://").size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string path;
  const std::string encoded = rest.substr(slash);
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Tested on the still encoded text: a bare '?' ends the path, while "%3F" decodes to a '?'
    // that stays part of the file name.
    if (encoded[i] == '?' || encoded[i] == '#') break;
    // A '%' without two hex digits after it is kept as it stands, so "/50%" stays "/50%".
    if (encoded[i] == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
        hexValue(encoded[i + 2]) >= 0) {
      // For "%20" this is 2 * 16 + 0 = 32, a space; the loop then skips the two digits.
      path.push_back(static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
      i += 2;
    } else {
      path.push_back(encoded[i]);
    }
  }
  // "%00" decodes to a NUL, where the system's C-string file calls would cut the path short and
  // open another file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

// The callbacks the shell registered, shared with the game's scripts. Texts
// travel through the main queue; once closed (destroy) nothing is posted.
class EgretNativeIOS::Channel : public EgretExternalInterface,
                                public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(MainQueue* queue) : queue_(queue) {}

  void set(const std::string& name, ExternalInterfaceCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_[name] = std::move(callback);
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // closed_ is never reset, so a callback set after this is never run. Clearing the map also
    // releases whatever the callbacks captured, which may include the launcher itself.
    closed_ = true;
    callbacks_.clear();
  }

  void call(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is held across post(), which therefore has to queue the task and not run it in
    // place: deliver() locks the same non-recursive mutex. The captured `self` keeps the channel
    // alive until the delivery has run.
    if (closed_) return;
    // Posting under the lock: close() cannot slip in between, so nothing is
    // posted once the runtime has gone.
    queue_->post([self = shared_from_this(), name, value] { self->deliver(name, value); });
  }

  void reportScriptError(const std::string& text) override { call(kEgretOnJSErrorEvent, text); }

 private:
  void deliver(const std::string& name, const std::string& value) {
    // The callback is looked up at delivery, so one registered after call() still gets the text.
    // It is copied out and run without the lock, because it may itself call set(), call() or
    // close().
    ExternalInterfaceCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      auto found = callbacks_.find(name);
      if (found != callbacks_.end()) callback = found->second;
    }
    if (callback) callback(value);
  }

  // Not owned: the queue must outlive the channel.
  MainQueue* const queue_;
  std::mutex mutex_;
  std::map<std::string, ExternalInterfaceCallback> callbacks_;  // guarded by mutex_
  bool closed_ = false;                                         // guarded by mutex_
};

EgretNativeIOS::EgretNativeIOS()
    : config_(std::make_shared<EgretNativeConfig>()),
      channel_(std::make_shared<Channel>(&Environment::current().mainQueue())) {
  UIPresenter::current().recordEvent("EgretNativeIOS.init");
}

EgretNativeIOS::~EgretNativeIOS() {
  channel_->close();
  // Destroying a std::thread that is still joinable terminates the process, so a launcher dropped
  // without destroy() waits here for its file read to end.
  if (loader_.joinable()) loader_.join();
}

std::shared_ptr<UIView> EgretNativeIOS::createEAGLView() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("EgretNativeIOS.createEAGLView");
  // useCutout counts only on the first call; later calls return the view already made.
  if (view_) return view_;
  Rect frame = UIScreen::mainScreen()->bounds();
  if (!config_->useCutout) {
    const EdgeInsets insets = Environment::current().get<Device>().safeAreaInsets();
    frame.x += insets.left;
    frame.y += insets.top;
    // Both insets come off the size because the origin has moved too: a height of 800 with insets
    // of 40 and 30 gives y = 40 and height 730. Insets larger than the screen give 0, not a
    // negative size.
    frame.width = std::max(0.0, frame.width - insets.left - insets.right);
    frame.height = std::max(0.0, frame.height - insets.top - insets.bottom);
  }
  view_ = std::make_shared<EAGLView>(frame);
  return view_;
}

bool EgretNativeIOS::initWithViewController(const std::shared_ptr<UIViewController>& controller) {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("EgretNativeIOS.initWithViewController");
  if (!controller || destroyed_) return false;
  auto device = Environment::current().find<Device>();
  if (device && device->runtimeRefusesViewController()) {
    UIPresenter::current().present("[egret] the runtime refuses its view controller");
    return false;
  }
  window_ = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  window_->setBackgroundColor(UIColor::clearColor());
  window_->setRootViewController(controller);
  window_->makeKeyAndVisible();
  UIApplication::sharedApplication()->setStatusBarHidden(true);
  controller_ = controller;
  return true;
}

void EgretNativeIOS::setExternalInterface(const std::string& name,
                                          ExternalInterfaceCallback callback) {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("EgretNativeIOS.setExternalInterface " + name);
  channel_->set(name, std::move(callback));
}

void EgretNativeIOS::startGame(const std::string& url) {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("EgretNativeIOS.startGame " + url);
  if (destroyed_ || started_.load()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The script is fixed here; one installed in the environment later is not seen. It is stored
    // before started_ turns true, so a thread that passes the check in callExternalInterface()
    // finds it.
    script_ = Environment::current().find<GameScript>();
  }
  url_ = url;
  started_at_ = Environment::current().mainQueue().now();
  started_ = true;
  UIPresenter::current().present("[egret] loading the entry page " + url);
  loadEntryPage(url);
}

void EgretNativeIOS::loadEntryPage(const std::string& url) {
  MainQueue* queue = &Environment::current().mainQueue();
  std::weak_ptr<EgretNativeIOS> weak = weak_from_this();
  const uint64_t generation = load_generation_;
  // Every outcome goes through this post, even a failure known at once, so didLoad() never runs
  // inside startGame(). The weak pointer lets the launcher go while a load is under way; its
  // result is then dropped.
  auto finish = [queue, weak, generation](LoadResult result) {
    queue->post([weak, generation, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->didLoad(generation, std::move(result));
    });
  };

  const auto parsed = URL::URLWithString(url);
  const auto scheme = parsed ? parsed->scheme() : std::nullopt;
  if (scheme == "file") {
    const auto path = filePath(url);
    if (!path) {
      finish({false, {}, kNoAnswerCode});
      return;
    }
    // Disk reads stay off the main thread; the worker only posts its result
    // and never owns the launcher.
    loader_ = std::thread([finish, path = *path] {
      LoadResult result;
      std::error_code error;
      const auto status = std::filesystem::status(path, error);
      // The error_code overload of status() does not throw. A lookup that fails without giving any
      // file type also makes exists() false and so counts as missing.
      if (!std::filesystem::exists(status)) {
        result.code = kFileMissingCode;
      } else if (!std::filesystem::is_regular_file(status)) {
        result.code = kFileUnreadableCode;
      } else {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        // An empty file sets the fail bit on `bytes`, not on `in`, so it still loads, with an
        // empty page.
        bytes << in.rdbuf();
        if (in.bad() || !in.is_open()) {
          result.code = kFileUnreadableCode;
        } else {
          result.ok = true;
          result.code = 200;
          result.page = bytes.str();
        }
      }
      finish(std::move(result));
    });
    return;
  }
  if (scheme == "http" || scheme == "https") {
    auto transport = Environment::current().find<HttpTransport>();
    if (!transport) {
      finish({false, {}, kNoAnswerCode});
      return;
    }
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    // With 0 the request keeps its own default for this field.
    if (config_->loadingTimeout > 0) request.no_data_timeout_seconds = config_->loadingTimeout;
    transport->send(std::move(request),
                    [finish](std::optional<HttpResponse> response, std::optional<HttpError>) {
                      LoadResult result;
                      if (!response) {
                        result.code = kNoAnswerCode;
                      } else {
                        result.code = response->status;
                        // Only 2xx counts as loaded: a 204 gives an empty page, while a 304 or 500
                        // that arrives here is a failure reported with that status.
                        result.ok = response->status >= 200 && response->status < 300;
                        if (result.ok) result.page = std::move(response->body);
                      }
                      finish(std::move(result));
                    });
    return;
  }
  // The URL did not parse, or its scheme is none of the three handled above.
  finish({false, {}, kNoAnswerCode});
}

void EgretNativeIOS::didLoad(uint64_t generation, LoadResult result) {
  if (generation != load_generation_ || destroyed_) return;
  if (loader_.joinable()) loader_.join();  // it has posted its result: it is done or nearly
  const std::string url = url_.value_or("");
  auto game = script();
  // After a failure loaded_ stays false, so resume() schedules no frames, and started_ stays true,
  // so another startGame() is still ignored.
  if (!result.ok) {
    UIPresenter::current().present("[egret] the entry page did not load (code " +
                                   std::to_string(result.code) + ")");
    report(kEgretOnErrorEvent,
           writeCompactJson({{"error", "load"}, {"url", url}, {"code", result.code}}));
    if (game) game->gameDidFailToLoad(url, result.code);
    return;
  }
  loaded_ = true;
  // Reported before the script begins, so the shell gets "starting" ahead of anything the script
  // sends from gameDidLoad().
  report(kEgretOnStateEvent, writeCompactJson({{"state", "starting"}}));
  if (game) game->gameDidLoad(channel_, url, result.page);
  // When the game was paused during the load, resume() schedules the first frame instead, since
  // loaded_ is now set.
  if (!paused_.load()) scheduleFrame();
}

void EgretNativeIOS::scheduleFrame() {
  std::weak_ptr<EgretNativeIOS> weak = weak_from_this();
  // Ties the posted frame to the current run of the loop. If a frame of generation 4 is pending,
  // pause() moves to 5 and resume() to 6 and posts its own; the old one then returns at once
  // instead of running a second loop.
  const uint64_t generation = frame_generation_;
  Environment::current().mainQueue().postAfter(kFrameInterval, [weak, generation] {
    if (auto self = weak.lock()) self->frame(generation);
  });
}

void EgretNativeIOS::frame(uint64_t generation) {
  if (generation != frame_generation_ || destroyed_ || paused_.load()) return;
  // The first index is 0. The count goes up before the script runs, so a failed frame is counted
  // too.
  const uint64_t index = frame_count_.fetch_add(1);
  auto game = script();
  // Returning without scheduleFrame() is what stops the loop. If the very first frame fails,
  // neither "running" nor the start time is reported.
  if (game && !game->frame(index)) {
    report(kEgretOnErrorEvent, writeCompactJson({{"error", "stopRunning"}}));
    return;
  }
  // exchange() returns the old value, so this block runs on the first good frame only; pause()
  // leaves running_ set, and a resumed game does not report again.
  if (!running_.exchange(true)) {
    report(kEgretOnStateEvent, writeCompactJson({{"state", "running"}}));
    const auto since = Environment::current().mainQueue().now() - started_at_;
    report(kEgretGameStartedEvent,
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
  }
  scheduleFrame();
}

void EgretNativeIOS::report(const std::string& name, const std::string& value) {
  channel_->call(name, value);
}

std::shared_ptr<GameScript> EgretNativeIOS::script() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_;
}

void EgretNativeIOS::callExternalInterface(const std::string& name, const std::string& value) {
  if (!started_.load()) return;
  // script() returns its own reference and has released mutex_ by now, so receive() may call back
  // in, and a destroy() on the main thread cannot free the script during the call. Texts can reach
  // the script before gameDidLoad(), as started_ is set before the page loads.
  if (auto game = script()) game->receive(name, value);
}

void EgretNativeIOS::pause() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("EgretNativeIOS.pause");
  if (!started_.load() || paused_.load()) return;
  paused_ = true;
  ++frame_generation_;
  if (auto game = script()) game->pause();
}

void EgretNativeIOS::resume() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("EgretNativeIOS.resume");
  if (!started_.load() || !paused_.load()) return;
  paused_ = false;
  ++frame_generation_;
  if (loaded_) scheduleFrame();
  if (auto game = script()) game->resume();
}

void EgretNativeIOS::destroy() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (destroyed_) return;
  destroyed_ = true;
  started_ = false;
  running_ = false;
  // An HTTP request under way is not cancelled; its result arrives with the old generation and
  // didLoad() drops it.
  ++load_generation_;
  ++frame_generation_;
  channel_->close();
  // Waits for a file read to end. This comes before mutex_ is taken, so other threads in script()
  // are not held up by the disk.
  if (loader_.joinable()) loader_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  script_.reset();
}

}  // namespace platform
