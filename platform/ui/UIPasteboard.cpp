/*
 * Keeps one optional text per environment behind a mutex and reports each change to the presenter.
 * The device profile is asked before the shared object is handed out.
 */
#include "platform/ui/UIPasteboard.h"

#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"
#include "platform/device/Device.h"
#include "platform/ui/UIPresenter.h"

namespace platform {

namespace {
constexpr const char* kNoPasteboardKey = "NoPasteboard";
}  // namespace

std::shared_ptr<UIPasteboard> UIPasteboard::generalPasteboard() {
  Environment& env = Environment::current();
  if (auto device = env.find<Device>()) {
    const Json* withheld = member(device->profile(), kNoPasteboardKey);
    // Only a boolean true withholds the pasteboard; a missing key or another type does not. The
    // check runs on every call, even once the object exists.
    if (withheld && withheld->is_boolean() && withheld->get<bool>()) return nullptr;
  }
  return env.singleton<UIPasteboard>([] { return std::make_shared<UIPasteboard>(); });
}

std::optional<std::string> UIPasteboard::string() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return string_;
}

void UIPasteboard::setString(std::optional<std::string> text) {
  // Built before the move below empties the parameter.
  UIPresenter::current().present(text ? "[pasteboard] holds \"" + *text + "\""
                                      : std::string("[pasteboard] emptied"));
  std::lock_guard<std::mutex> lock(mutex_);
  string_ = std::move(text);
}

}  // namespace platform
