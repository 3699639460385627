// File: ShellGameScript.h
//
// The game of talvor-shell: the command-line player (or any GameScript),
// plus script lines that stand for what the player does inside the channel
// SDK's own screens, where the game has no say. Such a line starts with
// "!" and names a channel action:
//
//   !channel-logout   the player logs out inside the channel's screens:
//                     SimulatedChannel::startLogout()
//
// The wrapped player sends every line that is not a comment or one of its
// "@" directives over "callNative"; this wrapper takes the "!" lines off
// that channel before they reach the shell, and runs them on the main
// queue in their turn, after the game messages sent before them. An
// unknown action is one warning line on stderr. The channel is the
// environment's platform::SimulatedChannel service.
//
//   auto player = std::make_shared<platform::CommandLinePlayer>(options);
//   env.set<platform::GameScript>(std::make_shared<shell::ShellGameScript>(player));
//
// Main thread, as GameScript says; receive() on the shell's thread.
#pragma once

#include <memory>
#include <string>

#include "platform/egret/GameScript.h"

namespace shell {

// The prefix of a channel action and the actions known.
inline constexpr char kChannelActionPrefix = '!';
inline constexpr const char* kChannelLogoutAction = "channel-logout";

class ShellGameScript : public platform::GameScript {
 public:
  explicit ShellGameScript(std::shared_ptr<platform::GameScript> player);

  void gameDidLoad(std::shared_ptr<platform::EgretExternalInterface> external,
                   const std::string& url, const std::string& page) override;
  void gameDidFailToLoad(const std::string& url, long code) override;
  void receive(const std::string& name, const std::string& value) override;
  bool frame(uint64_t index) override;
  void pause() override;
  void resume() override;

  // Main thread. Runs one channel action (the text after "!"); false, with
  // a warning line, for an unknown one or when no simulated channel is
  // installed.
  static bool runChannelAction(const std::string& action);

 private:
  const std::shared_ptr<platform::GameScript> player_;
};

}  // namespace shell
