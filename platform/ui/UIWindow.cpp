/*
 * Joins a root controller's view to a window and tells the application which window is key. The
 * controller is only stored at first; makeKeyAndVisible asks it for its view. The two subview
 * hooks record each change with the presenter and add a line of text while the window is visible.
 */
#include "platform/ui/UIWindow.h"

#include "platform/core/Environment.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIPresenter.h"
#include "platform/ui/UIViewController.h"

namespace platform {

UIWindow::UIWindow(Rect frame) : UIView(frame) {
  UIPresenter::current().recordEvent("UIWindow.init");
}

UIWindow::~UIWindow() = default;

std::shared_ptr<UIWindow> UIWindow::window() {
  return std::static_pointer_cast<UIWindow>(shared_from_this());
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("UIWindow.setRootViewController");
  // The new controller's view is neither loaded nor attached until makeKeyAndVisible runs.
  root_view_controller_ = std::move(controller);
}

void UIWindow::makeKeyAndVisible() {
  PLATFORM_ASSERT_MAIN_THREAD();
  UIPresenter::current().recordEvent("UIWindow.makeKeyAndVisible");
  if (root_view_controller_) {
    // view() may load the view here; the superview test keeps a repeated call from adding it
    // again.
    auto view = root_view_controller_->view();
    if (view && !view->superview()) addSubview(view);
  }
  setHidden(false);
  // Set after the root view went in, so a didAddSubview run by that first addSubview finds
  // isVisible() false.
  visible_ = true;
  UIApplication::sharedApplication()->setKeyWindow(window());
  UIPresenter::current().present("[ui] " + description() + " is key and visible");
}

bool UIWindow::isKeyWindow() {
  return UIApplication::sharedApplication()->keyWindow() == window();
}

void UIWindow::didAddSubview(const std::shared_ptr<UIView>& view) {
  UIPresenter::current().recordEvent("UIWindow.addSubview " + view->className());
  if (isVisible())
    UIPresenter::current().present("[ui] " + view->description() + " put on top of the window");
}

void UIWindow::willRemoveSubview(const std::shared_ptr<UIView>& view) {
  UIPresenter::current().recordEvent("UIWindow.removeSubview " + view->className());
  if (isVisible())
    UIPresenter::current().present("[ui] " + view->description() + " taken off the window");
}

}  // namespace platform
