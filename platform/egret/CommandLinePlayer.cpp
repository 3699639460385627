/*
 * Plays a game script line by line against the loaded game and prints what the game sends back. A
 * detached reader thread puts lines into the shared Inbox and wakes the main queue, where step()
 * takes one line per turn and passes it to the game or runs it as a directive. @wait and @sleep
 * halt this chain until a reply or a timer calls scheduleStep() again. open() installs the wake
 * task, and lines wait in the Inbox until gameDidLoad() has been called. Posted tasks hold weak
 * pointers, so they do nothing once the player is gone.
 */
#include "platform/egret/CommandLinePlayer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/core/Json.h"
#include "platform/core/TextForm.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIPresenter.h"

namespace platform {

namespace {

constexpr const char* kReplyChannel = "callJS";
constexpr const char* kMessageChannel = "callNative";

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Seconds as a delay, capped so the nanosecond count stays in range.
Duration delayOf(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // One billion seconds is 1e18 nanoseconds, below the signed 64-bit limit of about 9.2e18.
  return std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9)));
}

// nullopt for a text that is not a number >= 0.
std::optional<Duration> seconds(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The end pointer rejects an empty text and trailing characters as in "5s", and errno catches
  // values out of range such as "1e999".
  if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return delayOf(value);
}

}  // namespace

// Lines read by the reader thread, waiting for the main thread. The reader
// holds only this, so it never keeps the player alive.
struct CommandLinePlayer::Inbox {
  std::mutex mutex;
  std::deque<std::string> lines;  // guarded by mutex
  bool ended = false;             // guarded by mutex
  MainQueue* queue = nullptr;     // guarded by mutex; nullptr once the player is gone
  Task wake;                      // guarded by mutex

  // nullopt marks the end of the input. Posting happens under the mutex, so the destructor cannot
  // clear `queue` between the test and its use.
  void push(std::optional<std::string> line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (line) {
      lines.push_back(std::move(*line));
    } else {
      ended = true;
    }
    if (queue && wake) queue->post(wake);
  }
};

CommandLinePlayer::CommandLinePlayer(CommandLinePlayerOptions options)
    : options_(std::move(options)), inbox_(std::make_shared<Inbox>()) {}

// The reader may outlive the player. Clearing both fields under the lock lets it go on filling the
// Inbox without posting to the queue.
CommandLinePlayer::~CommandLinePlayer() {
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  inbox_->queue = nullptr;
  inbox_->wake = nullptr;
}

bool CommandLinePlayer::open(std::string* error) {
  PLATFORM_ASSERT_MAIN_THREAD();
  {
    // Set up before the reader starts, so its first line already finds a wake task.
    // weak_from_this() needs the player to be owned by a shared_ptr by now; otherwise the task
    // would find no player.
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    inbox_->queue = &Environment::current().mainQueue();
    std::weak_ptr<CommandLinePlayer> weak = weak_from_this();
    inbox_->wake = [weak] {
      if (auto self = weak.lock()) self->scheduleStep();
    };
  }
  if (!options_.script) return true;
  std::FILE* file = stdin;
  if (*options_.script != "-") {
    file = std::fopen(options_.script->c_str(), "re");
    if (!file) {
      if (error)
        *error = "cannot open the game script " + *options_.script + ": " + std::strerror(errno);
      return false;
    }
  }
  // Detached: a read of standard input may block until the process ends.
  std::thread([inbox = inbox_, file] {
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    // getline returns -1 at the end of the input and on a read error, so both end the script. It
    // reuses and grows one buffer, which is freed after the loop.
    while ((length = getline(&buffer, &capacity, file)) >= 0) {
      std::string line(buffer, static_cast<size_t>(length));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      inbox->push(std::move(line));
    }
    std::free(buffer);
    if (file != stdin) std::fclose(file);
    inbox->push(std::nullopt);
  }).detach();
  return true;
}

void CommandLinePlayer::gameDidLoad(std::shared_ptr<EgretExternalInterface> external,
                                    const std::string& /*url*/, const std::string& /*page*/) {
  external_ = std::move(external);
  started_ = true;
  // Lines may have arrived before the game was ready; their wake-ups came to nothing in step(), so
  // this call starts the work on them.
  scheduleStep();
}

void CommandLinePlayer::gameDidFailToLoad(const std::string& url, long code) {
  if (!options_.script || finished_) return;
  warn("the game did not start: its entry page " + url + " did not load (code " +
       std::to_string(code) + ")");
  finish(kGameDidNotStartStatus);
}

void CommandLinePlayer::receive(const std::string& name, const std::string& value) {
  const JsonReadResult read = readJson(value);
  std::string shown = read.value ? writeCompactJson(*read.value) : value;
  for (char& c : shown) {
    if (c == '\n' || c == '\r') c = ' ';  // one line per text, whatever it holds
  }
  std::optional<std::string> method;
  if (name == kReplyChannel && read.value) method = stringMember(*read.value, "method");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(options_.out, "%s %s\n", name.c_str(), shown.c_str());
    std::fflush(options_.out);
    // Counted before the check is posted, so replyArrived() finds the reply in the table when it
    // runs.
    if (method) ++replies_[*method];
  }
  if (method) {
    std::weak_ptr<CommandLinePlayer> weak = weak_from_this();
    Environment::current().mainQueue().post([weak] {
      if (auto self = weak.lock()) self->replyArrived();
    });
  }
}

// Many wake-ups collapse into one pending step. The flag is cleared before step() runs, so that
// step can schedule its successor.
void CommandLinePlayer::scheduleStep() {
  if (step_scheduled_) return;
  step_scheduled_ = true;
  std::weak_ptr<CommandLinePlayer> weak = weak_from_this();
  Environment::current().mainQueue().post([weak] {
    if (auto self = weak.lock()) {
      self->step_scheduled_ = false;
      self->step();
    }
  });
}

// Handles one line and then returns to the main queue, so that other posted tasks can run between
// two script lines.
void CommandLinePlayer::step() {
  if (!started_ || finished_ || sleeping_ || waiting_for_ || !options_.script) return;
  std::optional<std::string> line;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    if (!inbox_->lines.empty()) {
      line = std::move(inbox_->lines.front());
      inbox_->lines.pop_front();
    } else {
      ended = inbox_->ended;
    }
  }
  if (!line) {
    if (ended) {
      // Set before the linger delay, so a further wake-up cannot start a second timer; the exit
      // with status 0 follows when the delay is over.
      finished_ = true;
      std::weak_ptr<CommandLinePlayer> weak = weak_from_this();
      Environment::current().mainQueue().postAfter(delayOf(options_.lingerSeconds), [weak] {
        if (auto self = weak.lock()) self->finish(0);
      });
    }
    return;  // the reader wakes the player with the next line
  }
  // Blank lines and comments count too, so warnings give the line's true position in the script.
  ++line_number_;
  if (handle(*line)) scheduleStep();
}

// True means go on with the next line; false means that a wait or a sleep will schedule it later.
bool CommandLinePlayer::handle(const std::string& line) {
  if (blank(line) || line[0] == '#') return true;
  if (line[0] == '@') return directive(line);
  if (external_) external_->call(kMessageChannel, line);
  return true;
}

bool CommandLinePlayer::directive(const std::string& line) {
  const std::vector<std::string> parts = words(line);
  // The line starts with '@', so there is at least one word.
  const std::string& name = parts[0];
  auto application = UIApplication::sharedApplication();
  if (name == "@wait") {
    if (parts.size() < 2 || parts.size() > 3) {
      warn("@wait needs a METHOD and at most a number of SECONDS");
      return true;
    }
    const std::string method = parts[1];
    Duration limit = delayOf(kDefaultWaitSeconds);
    if (parts.size() == 3) {
      if (auto given = seconds(parts[2])) {
        limit = *given;
      } else {
        warn("@wait: " + parts[2] + " is not a number of seconds; waiting 10");
      }
    }
    // A reply that came before this line satisfies the wait at once, so a fast answer is not
    // missed.
    if (consumeReply(method)) return true;
    waiting_for_ = method;
    // The id tells an old timer from the current wait. If wait 1 is answered early and wait 2 has
    // begun, timer 1 finds wait_id_ at 2 and does nothing.
    const uint64_t id = ++wait_id_;
    std::weak_ptr<CommandLinePlayer> weak = weak_from_this();
    Environment::current().mainQueue().postAfter(limit, [weak, id, method] {
      auto self = weak.lock();
      if (!self || self->finished_ || self->wait_id_ != id || !self->waiting_for_) return;
      std::fprintf(self->options_.err, "timeout %s\n", method.c_str());
      std::fflush(self->options_.err);
      self->finish(kTimeoutStatus);
    });
    return false;
  }
  if (name == "@sleep") {
    auto delay = parts.size() == 2 ? seconds(parts[1]) : std::nullopt;
    if (!delay) {
      warn("@sleep needs a number of SECONDS");
      return true;
    }
    sleeping_ = true;
    std::weak_ptr<CommandLinePlayer> weak = weak_from_this();
    Environment::current().mainQueue().postAfter(*delay, [weak] {
      if (auto self = weak.lock()) {
        self->sleeping_ = false;
        self->scheduleStep();
      }
    });
    return false;
  }
  if (name == "@background") {
    application->deliverWillResignActive();
    application->deliverDidEnterBackground();
    return true;
  }
  if (name == "@foreground") {
    // This does not make the application active; a script that wants that follows with @active.
    application->deliverWillEnterForeground();
    return true;
  }
  if (name == "@active") {
    application->deliverDidBecomeActive();
    return true;
  }
  if (name == "@openurl") {
    if (parts.size() != 2) {
      warn("@openurl needs one URL");
      return true;
    }
    const bool handled = application->deliverOpenURL(parts[1], Json::object());
    UIPresenter::current().present("[app] open-URL request " + parts[1] + " answered " +
                                   (handled ? "YES" : "NO"));
    return true;
  }
  warn("unknown directive " + name);
  return true;
}

// One reply satisfies one wait. With two replies counted and one consumed, the next wait passes
// and raises consumed_ to 2, and the one after it must wait for a third. A method not seen yet
// starts at zero in both tables.
bool CommandLinePlayer::consumeReply(const std::string& method) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (replies_[method] <= consumed_[method]) return false;
  ++consumed_[method];
  return true;
}

// Without a wait in progress the reply stays unconsumed in the table, for a later @wait to take.
void CommandLinePlayer::replyArrived() {
  if (finished_ || !waiting_for_ || !consumeReply(*waiting_for_)) return;
  waiting_for_.reset();
  scheduleStep();
}

void CommandLinePlayer::finish(int status) {
  finished_ = true;
  UIApplication::sharedApplication()->terminateWithStatus(status);
}

void CommandLinePlayer::warn(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero means no script line has been taken yet, as when the entry page fails to load.
  if (line_number_ > 0) {
    std::fprintf(options_.err, "game script line %zu: %s\n", line_number_, text.c_str());
  } else {
    std::fprintf(options_.err, "game script: %s\n", text.c_str());
  }
  std::fflush(options_.err);
}

}  // namespace platform
