// File: Log.h
//
// The system log: one line per call. Lines go to syslog(3) under the app's
// bundle identifier, optionally to stderr (the command-line shell), and
// optionally into memory, where tests read them back.
//
//   platform::log(platform::format("onState: %@", {text}));
#pragma once

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Log {
 public:
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  ~Log();

  // Any thread. Writes one line; line breaks inside `line` stay part of it.
  void write(std::string_view line);

  // Sends lines to syslog(3) under `ident` from now on; nullopt stops it.
  void setSyslogIdent(std::optional<std::string> ident);
  void setStderr(bool enabled);
  void setCapture(bool enabled);

  // The lines written while capture was on, oldest first.
  std::vector<std::string> captured() const;
  void clearCaptured();
  // True when a captured line equals `line` exactly.
  bool contains(std::string_view line) const;
  // True when any captured line contains `fragment`.
  bool anyContains(std::string_view fragment) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> syslog_ident_;  // guarded by mutex_
  bool stderr_ = false;                      // guarded by mutex_
  bool capture_ = false;                     // guarded by mutex_
  std::vector<std::string> lines_;           // guarded by mutex_
};

// Writes one line to the installed environment's log (stderr when none is
// installed). Any thread.
void log(std::string_view line);

// Fills the system's format texts: each "%@", "%s", "%lu" or "%d" takes the
// next argument in order; "%%" is one percent sign. Placeholders without an
// argument stay as they are.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace platform
