// File: UIWindow.h
//
// A headless window: the root of a view tree, with a root view controller,
// made key and visible by makeKeyAndVisible. The application keeps track of
// the key window. A window's frame is in screen coordinates.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/UIView.h"

namespace platform {

class UIViewController;

class UIWindow : public UIView {
 public:
  explicit UIWindow(Rect frame = {});
  ~UIWindow() override;

  std::string className() const override { return "UIWindow"; }
  std::shared_ptr<UIWindow> window() override;

  std::shared_ptr<UIViewController> rootViewController() const { return root_view_controller_; }
  // Keeps `controller` strongly.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // Shows the window and makes it the application's key window. The root
  // controller's view is put into the window when it is in no view yet.
  void makeKeyAndVisible();
  bool isVisible() const { return visible_ && !isHidden(); }
  bool isKeyWindow();

 protected:
  void didAddSubview(const std::shared_ptr<UIView>& view) override;
  void willRemoveSubview(const std::shared_ptr<UIView>& view) override;

 private:
  std::shared_ptr<UIViewController> root_view_controller_;
  bool visible_ = false;
};

}  // namespace platform
