/*
 * Collects what the headless UI shows, as text lines, alerts and events, and keeps on-screen
 * objects alive. One mutex covers the two switches and all the lists. Lines can be printed,
 * recorded or both, while alerts and events are stored only when recording is on. Readers get
 * copies, so their results do not change as more arrives.
 */
#include "platform/ui/UIPresenter.h"

#include <cstdio>
#include <memory>

#include "platform/core/Environment.h"

namespace platform {

UIPresenter& UIPresenter::current() {
  return *Environment::current().singleton<UIPresenter>(
      [] { return std::make_shared<UIPresenter>(); });
}

void UIPresenter::setPrintsToStderr(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  prints_ = enabled;
}

void UIPresenter::setRecords(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_ = enabled;
}

void UIPresenter::present(std::string_view line) {
  // Held across the printing too, so lines from different threads do not mix on stderr.
  std::lock_guard<std::mutex> lock(mutex_);
  if (prints_) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  if (records_) lines_.emplace_back(line);
}

void UIPresenter::presentAlert(PresentedAlert alert) {
  std::string line = "[alert] ";
  if (alert.title) line += *alert.title + ": ";
  line += alert.message.value_or("");
  for (const auto& button : alert.buttons) line += " [" + button + "]";
  // Must come before the lock below: present() takes the same mutex, which is not recursive.
  present(line);
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_) alerts_.push_back(std::move(alert));
}

void UIPresenter::recordEvent(std::string event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_) events_.push_back(std::move(event));
}

void UIPresenter::holdOnScreen(std::shared_ptr<void> object) {
  // Headless, nobody dismisses an alert; past a screenful the oldest goes, so
  // a long session does not pile them up.
  constexpr size_t kMaxOnScreen = 64;
  // Locals are destroyed in reverse order, so the lock is released first and the object's
  // destructor can call the presenter again.
  std::shared_ptr<void> dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  // With 64 objects held, the 65th pushes out the front one, which is the oldest.
  if (on_screen_.size() >= kMaxOnScreen) {
    dropped = std::move(on_screen_.front());
    on_screen_.erase(on_screen_.begin());
  }
  on_screen_.push_back(std::move(object));
}

void UIPresenter::releaseFromScreen(const void* object) {
  std::shared_ptr<void> released;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = on_screen_.begin(); it != on_screen_.end(); ++it) {
    // Matches by address, so the caller passes the same pointer value that was held; an unknown
    // one changes nothing.
    if (it->get() == object) {
      released = std::move(*it);
      on_screen_.erase(it);
      // Erasing invalidates the iterator, so the loop has to end here. An object held twice needs
      // two releases.
      break;
    }
  }
}

std::vector<std::string> UIPresenter::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Searches recorded lines only, so text presented while recording was off is not found.
bool UIPresenter::contains(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : lines_) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::vector<PresentedAlert> UIPresenter::alerts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alerts_;
}

std::vector<std::string> UIPresenter::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

}  // namespace platform
