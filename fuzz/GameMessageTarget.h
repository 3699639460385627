// File: GameMessageTarget.h
//
// Every game message is an outside text that the "callNative" dispatcher
// parses and routes, through the proxy into the SDK. The input is the
// message text, sent as the game sends it to a fully wired shell (FuzzApp)
// whose servers refuse connections, so the SDK never starts. The target
// checks that the shell keeps answering, and what it answers:
//  - every text sent back over "callJS" is a JSON object with a text
//    "method"; every one over "callJSStart" is the safe-area object of four
//    integers; nothing else reaches the game;
//  - the replies made inside the dispatcher come exactly for their route:
//    one "setStatusBar" for "goLogin", one safe-area text for "saveArea", one
//    "buyCB" with "payResult" -1 for "goPurchase" (the SDK has not started,
//    so the order fails at once), one "exchangeCB" for "exchangeCode", and
//    none of them for anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzApp.h"
#include "platform/core/Json.h"
#include "platform/core/TextForm.h"

namespace talvor_fuzz {

class GameMessageTarget {
 public:
  // Main thread. Launches the app (a second or so); it lives as long as the target.
  GameMessageTarget() = default;

  // Empty when every property held; otherwise what broke.
  std::string run(std::string_view input) {
    const std::string text(input);
    const std::optional<std::string> method = methodOf(text);
    app_.send(text);
    int statusBars = 0, safeAreas = 0, buys = 0, exchanges = 0;
    for (const ReceivedText& received : app_.takeReceived()) {
      const platform::JsonReadResult read = platform::readJson(received.value);
      if (!read.value || !read.value->is_object())
        return "the game was sent a text that is no JSON object: " + shown(received.value);
      const platform::Json& reply = *read.value;
      if (received.name == shell::kCallJSStartChannel) {
        if (reply.size() != 4) return "the safe-area text has other members than the four insets";
        for (const char* inset : {"top", "left", "bottom", "right"}) {
          const platform::Json* value = platform::member(reply, inset);
          if (!value || !value->is_number_integer())
            return std::string("safe area without ") + inset;
        }
        ++safeAreas;
        continue;
      }
      if (received.name != shell::kCallJSChannel)
        return "the game was sent a text over " + shown(received.name);
      const std::optional<std::string> replied = platform::stringMember(reply, "method");
      if (!replied) return "a reply without a text \"method\": " + shown(received.value);
      if (*replied == "setStatusBar") {
        const platform::Json* height = platform::member(reply, "statusBarHeight");
        if (!height || !height->is_number_integer())
          return "setStatusBar without an integer height";
        ++statusBars;
      } else if (*replied == "buyCB") {
        const platform::Json* result = platform::member(reply, "payResult");
        if (!result || *result != -1) return "buyCB without payResult -1 while the SDK is down";
        ++buys;
      } else if (*replied == "exchangeCB") {
        ++exchanges;
      }
    }
    const auto is = [&method](const char* route) { return method && *method == route ? 1 : 0; };
    if (statusBars != is("goLogin"))
      return std::to_string(statusBars) + " status-bar replies to " + shown(text);
    if (safeAreas != is("saveArea"))
      return std::to_string(safeAreas) + " safe-area texts for " + shown(text);
    if (buys != is("goPurchase")) return std::to_string(buys) + " buyCB replies to " + shown(text);
    if (exchanges != is("exchangeCode"))
      return std::to_string(exchanges) + " exchangeCB replies to " + shown(text);
    return {};
  }

 private:
  // The route a message names: its "method" when it is a JSON object whose
  // "method" is a text.
  static std::optional<std::string> methodOf(const std::string& text) {
    const platform::JsonReadResult read = platform::readJson(text);
    if (!read.value) return std::nullopt;
    return platform::stringMember(*read.value, "method");
  }

  FuzzApp app_;
};

}  // namespace talvor_fuzz
