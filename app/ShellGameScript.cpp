/*
 * Wraps a game script so that its "!" lines act on the simulated channel. gameDidLoad() gives the
 * player a filtering interface in place of the runtime's; the actions it catches go through the
 * main queue to runChannelAction(), and other calls pass straight on to the runtime or the player.
 */
#include "app/ShellGameScript.h"

#include <cstdio>

#include "platform/channel/SimulatedChannel.h"
#include "platform/core/Environment.h"
#include "platform/ui/UIPresenter.h"

namespace shell {

namespace {

constexpr const char* kMessageChannel = "callNative";

// What a person would see of the action.
constexpr const char* kChannelLogoutShown =
    "[channel] the player logs out in the channel's screens";

// Inner blanks stay; "! channel-logout\r" less its "!" becomes "channel-logout", and text of
// blanks alone becomes empty.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void warn(const std::string& text) {
  std::fprintf(stderr, "game script: %s\n", text.c_str());
  std::fflush(stderr);
}

// The runtime's interface as the player sees it: "!" lines are taken off
// "callNative" and run in their turn on the main queue.
class ChannelActionInterface : public platform::EgretExternalInterface {
 public:
  explicit ChannelActionInterface(std::shared_ptr<platform::EgretExternalInterface> runtime)
      : runtime_(std::move(runtime)) {}

  void call(const std::string& name, const std::string& value) override {
    // Both conditions count: a "!" value sent under another name still goes to the runtime.
    if (name == kMessageChannel && !value.empty() && value[0] == kChannelActionPrefix) {
      // The runtime delivers game messages through the main queue too, so
      // an action runs after the messages sent before it.
      platform::mainQueue().post(
          [action = trimmed(value.substr(1))] { (void)ShellGameScript::runChannelAction(action); });
      return;
    }
    runtime_->call(name, value);
  }

  void reportScriptError(const std::string& text) override { runtime_->reportScriptError(text); }

 private:
  const std::shared_ptr<platform::EgretExternalInterface> runtime_;
};

}  // namespace

ShellGameScript::ShellGameScript(std::shared_ptr<platform::GameScript> player)
    : player_(std::move(player)) {}

void ShellGameScript::gameDidLoad(std::shared_ptr<platform::EgretExternalInterface> external,
                                  const std::string& url, const std::string& page) {
  // The player gets only the wrapper, which shares ownership of `external`; given `external`
  // itself, its "!" lines would reach the shell as game messages.
  player_->gameDidLoad(std::make_shared<ChannelActionInterface>(std::move(external)), url, page);
}

void ShellGameScript::gameDidFailToLoad(const std::string& url, long code) {
  player_->gameDidFailToLoad(url, code);
}

void ShellGameScript::receive(const std::string& name, const std::string& value) {
  player_->receive(name, value);
}

bool ShellGameScript::frame(uint64_t index) {
  return player_->frame(index);
}

void ShellGameScript::pause() {
  player_->pause();
}

void ShellGameScript::resume() {
  player_->resume();
}

// The queued task drops the result, so there the warning is the only sign of failure.
bool ShellGameScript::runChannelAction(const std::string& action) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The match is exact and case-sensitive; a bare "!" arrives as an empty action and ends here.
  if (action != kChannelLogoutAction) {
    warn("unknown channel action " + std::string(1, kChannelActionPrefix) + action);
    return false;
  }
  // Looked up on each run, so the channel installed at that moment is used.
  auto channel = platform::Environment::current().find<platform::SimulatedChannel>();
  if (!channel) {
    warn("no simulated channel for " + std::string(1, kChannelActionPrefix) + action);
    return false;
  }
  platform::UIPresenter::current().present(kChannelLogoutShown);
  channel->startLogout();
  return true;
}

}  // namespace shell
