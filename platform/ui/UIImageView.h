// File: UIImageView.h
//
// A view that shows an image; headless, the image is only its name, and
// "no image" is nullopt.
//
// Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/UIView.h"

namespace platform {

class UIImageView : public UIView {
 public:
  explicit UIImageView(std::optional<std::string> image = std::nullopt, Rect frame = {})
      : UIView(frame), image_(std::move(image)) {}
  ~UIImageView() override;

  std::string className() const override { return "UIImageView"; }
  const std::optional<std::string>& image() const { return image_; }
  void setImage(std::optional<std::string> image) { image_ = std::move(image); }

 private:
  std::optional<std::string> image_;
};

}  // namespace platform
