/*
 * Delivers each line to whichever outputs are switched on, with one mutex covering both the
 * switches and the delivery, so lines from different threads do not interleave. The free log
 * function finds the installed environment's Log and falls back to plain stderr without one.
 * Message texts are built beforehand by format, which knows nothing about the outputs.
 */
#include "platform/core/Log.h"

#include <syslog.h>

#include <cstdio>

#include "platform/core/Environment.h"

namespace platform {

Log::~Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (syslog_ident_) closelog();
}

void Log::write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The line is passed as an argument, so percent signs in it are not read as placeholders; the
  // explicit length is needed because a string_view need not end in a null byte.
  if (syslog_ident_) syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
  if (stderr_) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  if (capture_) lines_.emplace_back(line);
}

void Log::setSyslogIdent(std::optional<std::string> ident) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Must come before the assignment, which may free the text that syslog still points to.
  if (syslog_ident_) closelog();
  syslog_ident_ = std::move(ident);
  // openlog keeps the pointer: the string lives in syslog_ident_ until the next call.
  if (syslog_ident_) openlog(syslog_ident_->c_str(), LOG_PID, LOG_USER);
}

void Log::setStderr(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  stderr_ = enabled;
}

void Log::setCapture(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Switching capture off keeps the lines collected so far; only clearCaptured drops them.
  capture_ = enabled;
}

std::vector<std::string> Log::captured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void Log::clearCaptured() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

bool Log::contains(std::string_view line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_) {
    if (l == line) return true;
  }
  return false;
}

bool Log::anyContains(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_) {
    if (l.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void log(std::string_view line) {
  if (Environment* env = Environment::currentOrNull()) {
    env->log().write(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::string_view rest = pattern.substr(i + 1);
    size_t length = 0;
    if (rest[0] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    // The arguments are already text, so the placeholder letter does not affect the output: "%d of
    // %lu%%" with "3" and "5" gives "3 of 5%".
    if (rest[0] == '@' || rest[0] == 's' || rest[0] == 'd') {
      length = 1;
    } else if (rest.substr(0, 2) == "lu") {
      length = 2;
    }
    if (length == 0 || next == args.end()) {
      // Only the percent sign is copied here; the characters after it follow as ordinary text on
      // the next passes, so "%x" comes out unchanged. Surplus arguments are ignored.
      out.push_back(c);
      ++i;
      continue;
    }
    out.append(*next++);
    i += 1 + length;
  }
  return out;
}

}  // namespace platform
