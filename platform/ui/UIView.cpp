/*
 * Maintains the view tree and derives positions, safe-area insets and transitions from it. Adding
 * and removing keep two links in step: the parent's strong list and the child's weak pointer back.
 * Window lookup and root coordinates both walk up those weak pointers. The insets combine that
 * walk with the device and screen of the environment.
 */
#include "platform/ui/UIView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"
#include "platform/ui/UIPresenter.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace platform {

namespace {

std::string number(double value) {
  return formatDouble(value);
}

}  // namespace

UIView::UIView(Rect frame) : frame_(frame) {}

UIView::~UIView() = default;

std::string UIView::description() const {
  std::string text = className() + " " + number(frame_.width) + "x" + number(frame_.height) +
                     " at " + number(frame_.x) + "," + number(frame_.y);
  if (background_color_) {
    text += ' ';
    text += background_color_->description();
  }
  return text;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  if (!view) return;
  // The walk starts at this view, so adding a view to itself is refused along with any ancestor;
  // either would make a cycle of strong references.
  for (auto ancestor = shared_from_this(); ancestor; ancestor = ancestor->superview()) {
    if (ancestor == view) return;
  }
  // Also applies when the old parent is this view, so adding a subview again moves it to the top.
  if (view->superview()) view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = weak_from_this();
  didAddSubview(view);
}

void UIView::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  auto self = shared_from_this();  // the parent's reference may be the last one
  // Told before the erase, while the view is still in the list and its superview is still set.
  parent->willRemoveSubview(self);
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  superview_.reset();
}

// Climbs one parent at a time through the virtual call until an override answers; a root without
// one gives nullptr.
std::shared_ptr<UIWindow> UIView::window() {
  auto parent = superview();
  return parent ? parent->window() : nullptr;
}

Rect UIView::frameInRoot() const {
  Rect frame = frame_;
  for (auto parent = superview(); parent; parent = parent->superview()) {
    frame.x += parent->frame_.x;
    frame.y += parent->frame_.y;
  }
  return frame;
}

EdgeInsets UIView::safeAreaInsets() {
  if (!window()) return {};
  const EdgeInsets device = Environment::current().get<Device>().safeAreaInsets();
  const Rect screen = UIScreen::mainScreen()->bounds();
  // A window's frame is in screen coordinates, so the root's frame is too.
  const Rect frame = frameInRoot();
  EdgeInsets insets;
  insets.top = std::max(0.0, device.top - frame.y);
  insets.left = std::max(0.0, device.left - frame.x);
  // The bracket is the gap below the view. With an inset of 34, a screen 844 high and a view
  // ending at 830, the gap is 14 and 20 remains; a gap over 34 would go negative, so it is cut to
  // 0.
  insets.bottom = std::max(0.0, device.bottom - (screen.height - (frame.y + frame.height)));
  insets.right = std::max(0.0, device.right - (screen.width - (frame.x + frame.width)));
  return insets;
}

void UIView::transitionWithView(const std::shared_ptr<UIView>& view, double duration,
                                uint64_t options, UIViewAnimations animations,
                                UIViewAnimationCompletion completion) {
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  duration = std::min(duration, 1e9);  // keeps the nanosecond count in range
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(options));
  // Presented before the animations run, so the line describes the view as it was before their
  // changes.
  UIPresenter::current().present("[ui] transition of " +
                                 (view ? view->description() : std::string("no view")) + " for " +
                                 number(duration) + " s (options " + hex + ")");
  if (animations) animations();
  if (!completion) return;
  // The cap of 1e9 seconds is 1e18 nanoseconds, which fits a signed 64-bit count.
  const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(duration));
  // Even a zero delay goes through the queue, so the completion does not run inside this call.
  Environment::current().mainQueue().postAfter(
      delay, [completion = std::move(completion)] { completion(true); });
}

}  // namespace platform
