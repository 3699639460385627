// File: UIView.h
//
// A headless view: a frame in its superview's coordinates, subviews (the
// last one topmost), a background colour and the safe-area insets that the
// device profile gives a view laid out in a window. Views are made with
// std::make_shared; a view holds its subviews strongly and its superview
// weakly.
//
//   auto container = std::make_shared<platform::UIView>(screen->bounds());
//   window->addSubview(container);
//
// Main thread only, like the phone's views.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIGeometry.h"

namespace platform {

class UIWindow;

using UIViewAnimations = std::function<void()>;
using UIViewAnimationCompletion = std::function<void(bool finished)>;

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(Rect frame = {});
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;
  virtual ~UIView();

  // The class name people see in presented lines ("UIView", "UIImageView").
  virtual std::string className() const { return "UIView"; }
  // "UIImageView 390x844 at 0,0 #313135": for presented lines.
  std::string description() const;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }
  // The frame's size at the origin.
  Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

  const std::optional<UIColor>& backgroundColor() const { return background_color_; }
  void setBackgroundColor(std::optional<UIColor> color) { background_color_ = color; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // Subviews back to front.
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // Puts `view` on top of the subviews, taking it off its old superview
  // first. A null view, the view itself or one of its ancestors is ignored.
  void addSubview(const std::shared_ptr<UIView>& view);
  // Takes the view off its superview; nothing when it has none.
  void removeFromSuperview();
  // The window the view is in (itself when it is a window), or nullptr.
  virtual std::shared_ptr<UIWindow> window();

  // The device's safe-area insets where they overlap this view, for a view
  // in a window; all zero for a view outside any window.
  EdgeInsets safeAreaInsets();

  // Runs `animations` at once, then `completion` (finished = true) on the
  // main queue `duration` seconds later. A negative or non-finite duration
  // counts as 0. Either block may be empty.
  static void transitionWithView(const std::shared_ptr<UIView>& view, double duration,
                                 uint64_t options, UIViewAnimations animations,
                                 UIViewAnimationCompletion completion);

 protected:
  // A subview was put on or taken off this view.
  virtual void didAddSubview(const std::shared_ptr<UIView>& /*view*/) {}
  virtual void willRemoveSubview(const std::shared_ptr<UIView>& /*view*/) {}

 private:
  // The frame's origin in the coordinates of the top-most ancestor.
  Rect frameInRoot() const;

  Rect frame_;
  std::optional<UIColor> background_color_;
  bool hidden_ = false;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

}  // namespace platform
