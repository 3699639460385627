// File: UIAlertView.h
//
// A system alert with a title, a message and buttons. Headless, show()
// presents it (the command-line shell prints it on stderr; tests read
// UIPresenter::current().alerts()). The screen keeps a shown alert alive
// until a button closes it (dismissWithClickedButtonIndex), as on the
// phone, or until the environment goes.
//
//   auto alert = std::make_shared<platform::UIAlertView>(
//       std::nullopt, "已复制到粘贴板", delegate, std::nullopt, std::vector<std::string>{"确定"});
//   alert->show();
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UIAlertView;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  // A button closed the alert; the cancel button, when there is one, has index 0.
  virtual void alertViewClickedButtonAtIndex(UIAlertView& /*alertView*/, int64_t /*buttonIndex*/) {}
};

class UIAlertView : public std::enable_shared_from_this<UIAlertView> {
 public:
  // The delegate is held weakly.
  UIAlertView(std::optional<std::string> title, std::optional<std::string> message,
              std::weak_ptr<UIAlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle,
              std::vector<std::string> otherButtonTitles);

  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  // The cancel button first, then the others in order.
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  bool isVisible() const { return visible_; }

  void show();
  // Closes a visible alert and tells the delegate; nothing otherwise.
  void dismissWithClickedButtonIndex(int64_t buttonIndex);

 private:
  std::optional<std::string> title_;
  std::optional<std::string> message_;
  std::weak_ptr<UIAlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  bool visible_ = false;
};

}  // namespace platform
