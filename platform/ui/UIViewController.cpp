/*
 * Fills view_ lazily: view() runs loadView and then viewDidLoad, and later calls return what view_
 * holds.
 */
#include "platform/ui/UIViewController.h"

#include "platform/ui/UIScreen.h"

namespace platform {

UIViewController::~UIViewController() = default;

std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    loadView();
    if (view_) viewDidLoad();
  }
  return view_;
}

void UIViewController::loadView() {
  view_ = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
}

}  // namespace platform
