/*
 * Makes a controller around a view the caller already has; loading adds nothing, as viewDidLoad()
 * is empty.
 */
#include "app/QZCleverViewController.h"

namespace shell {

std::shared_ptr<QZCleverViewController> QZCleverViewController::initWithEAGLView(
    std::shared_ptr<platform::UIView> view) {
  auto controller = std::make_shared<QZCleverViewController>();
  if (view) controller->setView(std::move(view));
  return controller;
}

void QZCleverViewController::viewDidLoad() {}

}  // namespace shell
