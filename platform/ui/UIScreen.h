// File: UIScreen.h
//
// The device's screen: bounds in points and scale, read from the installed
// platform::Device (its profile) on every call.
//
//   platform::Rect bounds = platform::UIScreen::mainScreen()->bounds();
//
// Any thread; the installed environment must hold a platform::Device.
#pragma once

#include <memory>

#include "platform/ui/UIGeometry.h"

namespace platform {

class UIScreen {
 public:
  // The environment's one screen, made on first use.
  static std::shared_ptr<UIScreen> mainScreen();

  // Origin 0,0 and the screen size in points.
  Rect bounds() const;
  double scale() const;
};

}  // namespace platform
