// File: CommandLinePlayer.h
//
// The game of the command-line shell: a GameScript that prints every text
// the game receives on stdout, one line each ("callJS {"method":"loginCB"}":
// the channel name, a space, the JSON on one line), and plays a game script
// once the entry page has loaded.
//
// A game script has one game message per line, sent verbatim over
// "callNative" in file order. Blank lines and lines starting with "#" are
// skipped. Lines starting with "@" are directives:
//   @wait METHOD [SECONDS]  wait for a "callJS" reply whose "method" is
//                           METHOD (each reply satisfies one wait; default
//                           10 s); on time-out prints "timeout METHOD" on
//                           stderr and ends the run with status 3
//   @sleep SECONDS          pause the script
//   @background             the app resigns active and enters the background
//   @foreground             the app will enter the foreground
//   @active                 the app became active
//   @openurl URL            another app asks this one to open URL
// After the last line the player waits `linger` seconds and ends the run
// with status 0. When the entry page does not load, a run with a script
// ends with status 4.
//
// Made with std::make_shared and open()ed on the main thread; the run ends
// through UIApplication::terminateWithStatus().
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/egret/GameScript.h"

namespace platform {

struct CommandLinePlayerOptions {
  // The game script's path, "-" for standard input, or nullopt: no script,
  // the player only prints what the game receives.
  std::optional<std::string> script;
  double lingerSeconds = 1.0;
  std::FILE* out = stdout;  // what the game receives
  std::FILE* err = stderr;  // time-outs and script warnings
};

class CommandLinePlayer : public GameScript,
                          public std::enable_shared_from_this<CommandLinePlayer> {
 public:
  static constexpr int kTimeoutStatus = 3;
  static constexpr int kGameDidNotStartStatus = 4;
  static constexpr double kDefaultWaitSeconds = 10.0;

  explicit CommandLinePlayer(CommandLinePlayerOptions options);
  ~CommandLinePlayer() override;

  // Main thread. Opens the script and starts reading it on a thread of its
  // own; false, with a one-line reason, when the file cannot be opened.
  [[nodiscard]] bool open(std::string* error);

  void gameDidLoad(std::shared_ptr<EgretExternalInterface> external, const std::string& url,
                   const std::string& page) override;
  void gameDidFailToLoad(const std::string& url, long code) override;
  void receive(const std::string& name, const std::string& value) override;

 private:
  struct Inbox;

  void scheduleStep();
  void step();
  // Handles one line; false when the script must stop stepping for now.
  bool handle(const std::string& line);
  bool directive(const std::string& line);
  bool consumeReply(const std::string& method);
  void replyArrived();
  void finish(int status);
  void warn(const std::string& text);

  const CommandLinePlayerOptions options_;
  const std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<EgretExternalInterface> external_;
  bool started_ = false;
  bool step_scheduled_ = false;
  bool sleeping_ = false;
  bool finished_ = false;
  std::optional<std::string> waiting_for_;
  uint64_t wait_id_ = 0;
  size_t line_number_ = 0;

  std::mutex mutex_;
  std::map<std::string, uint64_t> replies_;   // guarded by mutex_: "callJS" methods received
  std::map<std::string, uint64_t> consumed_;  // guarded by mutex_: of those, waited for
};

}  // namespace platform
