/*
 * Answers screen questions from the environment's device; the shared screen object stores nothing,
 * so each call sees the device's current values.
 */
#include "platform/ui/UIScreen.h"

#include "platform/core/Environment.h"
#include "platform/device/Device.h"

namespace platform {

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
  return Environment::current().singleton<UIScreen>([] { return std::make_shared<UIScreen>(); });
}

Rect UIScreen::bounds() const {
  const Size size = Environment::current().get<Device>().screenSize();
  return {0, 0, size.width, size.height};
}

double UIScreen::scale() const {
  return Environment::current().get<Device>().screenScale();
}

}  // namespace platform
