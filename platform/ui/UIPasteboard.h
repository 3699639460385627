// File: UIPasteboard.h
//
// The general pasteboard: one text. The device profile's boolean
// "NoPasteboard" makes generalPasteboard() give none, as when the system
// refuses it.
//
//   if (auto board = platform::UIPasteboard::generalPasteboard()) board->setString("abc");
//
// Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class UIPasteboard {
 public:
  // The environment's general pasteboard, or nullptr when the device
  // profile withholds it.
  static std::shared_ptr<UIPasteboard> generalPasteboard();

  std::optional<std::string> string() const;
  // nullopt empties the pasteboard.
  void setString(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> string_;  // guarded by mutex_
};

}  // namespace platform
