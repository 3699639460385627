// File: QZCleverViewController.h
//
// The view controller that carries the runtime's root view: the runtime is
// bound to it, and its view is the view given at creation. Status bar
// hidden, portrait only.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/UIViewController.h"

namespace shell {

class QZCleverViewController : public platform::UIViewController {
 public:
  // The controller with `view` as its view; a null view stays unset.
  static std::shared_ptr<QZCleverViewController> initWithEAGLView(
      std::shared_ptr<platform::UIView> view);

  // Does nothing; the plain controller's version is not called.
  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }
  bool shouldAutorotate() const override { return true; }
  uint64_t supportedInterfaceOrientations() const override {
    return platform::kUIInterfaceOrientationMaskPortrait;
  }
};

}  // namespace shell
