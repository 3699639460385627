/*
 * Presents an alert through the UIPresenter and reports the button that closes it; the screen's
 * hold, taken in show(), is given up before the delegate is told.
 */
#include "platform/ui/UIAlertView.h"

#include "platform/core/Environment.h"
#include "platform/ui/UIPresenter.h"

namespace platform {

UIAlertView::UIAlertView(std::optional<std::string> title, std::optional<std::string> message,
                         std::weak_ptr<UIAlertViewDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
  // Without a cancel button, the first of the other buttons has index 0.
  if (cancelButtonTitle) buttons_.push_back(*cancelButtonTitle);
  for (auto& button : otherButtonTitles) buttons_.push_back(std::move(button));
}

void UIAlertView::show() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (visible_) return;
  visible_ = true;
  // shared_from_this() requires that a shared_ptr already owns the alert.
  UIPresenter::current().holdOnScreen(shared_from_this());
  UIPresenter::current().presentAlert({title_, message_, buttons_});
}

void UIAlertView::dismissWithClickedButtonIndex(int64_t buttonIndex) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!visible_) return;
  // Cleared before the delegate runs, so a second dismissal from inside the callback does nothing.
  visible_ = false;
  auto keep = shared_from_this();  // alive until the delegate has been told
  UIPresenter::current().releaseFromScreen(this);
  if (auto delegate = delegate_.lock()) delegate->alertViewClickedButtonAtIndex(*this, buttonIndex);
}

}  // namespace platform
