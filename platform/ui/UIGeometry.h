// File: UIGeometry.h
//
// Plain geometry and option values of the headless UI: rectangles in points,
// the view-transition options and the interface-orientation masks that the
// app passes through as numbers.
#pragma once

#include <cstdint>

#include "platform/device/Device.h"

namespace platform {

// A rectangle in points: origin and size (the phone's CGRect).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Transition options (UIViewAnimationOptions): the transition kinds live in
// bits 20-22; 0x500000 is the cross-dissolve.
inline constexpr uint64_t kUIViewAnimationOptionTransitionCrossDissolve = 0x500000;

// Interface-orientation masks (UIInterfaceOrientationMask).
inline constexpr uint64_t kUIInterfaceOrientationMaskPortrait = 2;
inline constexpr uint64_t kUIInterfaceOrientationMaskAllButUpsideDown = 26;

}  // namespace platform
