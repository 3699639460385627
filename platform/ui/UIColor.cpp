/*
 * Builds colours from unclamped components and renders them as hex text, limiting the values only
 * for display.
 */
#include "platform/ui/UIColor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// 0...1 as 0...255, the way a colour picker shows it.
int component255(double value) {
  // NaN would pass through clamp and has no defined result in lround; infinities also show as 0.
  if (!std::isfinite(value)) return 0;
  // For example 0.19140625 * 255 is 48.8, which rounds to 49, shown as 31 in hex.
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

}  // namespace

UIColor UIColor::colorWithRed(double red, double green, double blue, double alpha) {
  return UIColor(red, green, blue, alpha);
}

std::string UIColor::description() const {
  char text[16];
  // Compares the rounded alpha, so 0.999 (254.7, rounded to 255) also gets the short form.
  if (component255(alpha_) == 255) {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", component255(red_), component255(green_),
                  component255(blue_));
  } else {
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", component255(red_), component255(green_),
                  component255(blue_), component255(alpha_));
  }
  return text;
}

}  // namespace platform
