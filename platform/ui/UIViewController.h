// File: UIViewController.h
//
// A headless view controller: it owns one view, loaded on first use
// (loadView makes a plain view with the screen's bounds, then viewDidLoad
// runs), and answers the status-bar and orientation questions. Made with
// std::make_shared; subclasses override the virtual members.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/UIGeometry.h"
#include "platform/ui/UIView.h"

namespace platform {

class UIViewController : public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController() = default;
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;
  virtual ~UIViewController();

  // The controller's view, loaded on the first call when none was set.
  std::shared_ptr<UIView> view();
  // Sets the view without loading one; viewDidLoad does not run.
  void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }
  bool isViewLoaded() const { return view_ != nullptr; }

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual bool shouldAutorotate() const { return true; }
  virtual uint64_t supportedInterfaceOrientations() const {
    return kUIInterfaceOrientationMaskAllButUpsideDown;
  }

 private:
  std::shared_ptr<UIView> view_;
};

}  // namespace platform
