// File: UIColor.h
//
// A colour as four components between 0 and 1 (red, green, blue, alpha).
//
//   auto grey = platform::UIColor::colorWithRed(0.19140625, 0.19140625, 0.20703125, 1.0);
#pragma once

#include <string>

namespace platform {

class UIColor {
 public:
  // Components outside 0...1 are kept as given, as the phone does.
  static UIColor colorWithRed(double red, double green, double blue, double alpha);
  static UIColor clearColor() { return colorWithRed(0, 0, 0, 0); }

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }
  bool operator==(const UIColor&) const = default;

  // "#313135" for an opaque colour, "#31313580" with alpha; for people.
  std::string description() const;

 private:
  UIColor(double red, double green, double blue, double alpha)
      : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

  double red_, green_, blue_, alpha_;
};

}  // namespace platform
