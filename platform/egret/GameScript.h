// File: GameScript.h
//
// The game's scripts, pluggable: the runtime stand-in runs no JavaScript, so
// what the game does is a GameScript object, taken from the installed
// environment (std::shared_ptr<platform::GameScript>) when the game starts.
// Tests install a scripted game; the command-line shell installs the
// CommandLinePlayer. With none installed the game draws frames and ignores
// what it is sent.
//
// EgretExternalInterface is what the scripts reach of the runtime: the
// equivalent of egret.ExternalInterface.call, and the script-error hook.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class EgretExternalInterface {
 public:
  virtual ~EgretExternalInterface() = default;
  // Any thread. Sends `value` to the callback the shell registered under
  // `name`: it runs once, asynchronously on the main queue, in call order.
  // Nothing happens when no callback is registered by then or the runtime
  // has been destroyed.
  virtual void call(const std::string& name, const std::string& value) = 0;
  // Any thread. A script error: the shell gets it under "@onJSError".
  virtual void reportScriptError(const std::string& text) = 0;
};

class GameScript {
 public:
  virtual ~GameScript() = default;

  // Main thread. The entry page (its URL and bytes) has loaded and the
  // game's scripts begin. `external` stays usable for the game's life.
  virtual void gameDidLoad(std::shared_ptr<EgretExternalInterface> external, const std::string& url,
                           const std::string& page) = 0;
  // Main thread. The entry page did not load; the game never runs.
  virtual void gameDidFailToLoad(const std::string& /*url*/, long /*code*/) {}
  // The shell's thread, synchronously inside callExternalInterface: a text
  // the shell sent to the game under `name`.
  virtual void receive(const std::string& name, const std::string& value) = 0;
  // Main thread, once per frame while the game runs; false makes the
  // runtime report the failed frame ("stopRunning") and stop the loop.
  virtual bool frame(uint64_t /*index*/) { return true; }
  // Main thread: the runtime was paused or resumed.
  virtual void pause() {}
  virtual void resume() {}
};

}  // namespace platform
