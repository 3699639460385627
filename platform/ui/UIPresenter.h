// File: UIPresenter.h
//
// Where the headless UI shows what a person would see: a window coming up,
// a view put on or taken off a window, a view transition, an alert, an
// opened URL. The command-line shell prints these lines on stderr; tests
// record them. The stand-ins also record the calls made on them (events),
// so a test can check the order in which the app drove them; events are
// never printed.
//
//   platform::UIPresenter::current().present("[ui] window 390x844 is key and visible");
//   EXPECT_TRUE(platform::UIPresenter::current().contains("alert"));
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PresentedAlert {
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::vector<std::string> buttons;  // the cancel button first, when there is one
};

class UIPresenter {
 public:
  UIPresenter() = default;
  UIPresenter(const UIPresenter&) = delete;
  UIPresenter& operator=(const UIPresenter&) = delete;

  // The installed environment's presenter, made on first use (records, does
  // not print). Any thread.
  static UIPresenter& current();

  // Any thread.
  void setPrintsToStderr(bool enabled);
  void setRecords(bool enabled);

  // Any thread. One readable line.
  void present(std::string_view line);
  // Any thread. An alert on screen; also presented as a line.
  void presentAlert(PresentedAlert alert);
  // Any thread. A call made on a stand-in ("UIWindow.makeKeyAndVisible").
  void recordEvent(std::string event);
  // Any thread. What is on screen stays alive while it is (a shown alert),
  // and goes with the environment at the latest.
  void holdOnScreen(std::shared_ptr<void> object);
  void releaseFromScreen(const void* object);

  std::vector<std::string> lines() const;
  // True when a recorded line contains `fragment`.
  bool contains(std::string_view fragment) const;
  std::vector<PresentedAlert> alerts() const;
  std::vector<std::string> events() const;

 private:
  mutable std::mutex mutex_;
  bool prints_ = false;                           // guarded by mutex_
  bool records_ = true;                           // guarded by mutex_
  std::vector<std::string> lines_;                // guarded by mutex_
  std::vector<PresentedAlert> alerts_;            // guarded by mutex_
  std::vector<std::string> events_;               // guarded by mutex_
  std::vector<std::shared_ptr<void>> on_screen_;  // guarded by mutex_
};

}  // namespace platform
