// File: GameNumbers.h
//
// Numbers read from the texts of game messages the way the phone's string
// class reads them: a leading number is taken, the rest of the text is
// ignored, and a text that does not begin with a number counts as 0. The
// game sends prices, levels and server ids as texts or as JSON numbers, so
// the bridge first takes a member's text form and then its leading number.
//
//   shell::GameNumbers::int32Prefix("12abc");     // 12
//   shell::GameNumbers::doublePrefix(" 6.5 gems"); // 6.5, whatever the locale
//   shell::GameNumbers::int32Of(platform::member(message, "level"));
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/Json.h"

namespace shell {

class GameNumbers {
 public:
  GameNumbers() = delete;

  // The text's leading decimal integer: white space at the start skipped,
  // an optional sign, then digits; 0 when there are none. Values past the
  // 32-bit range are clamped to it.
  static int32_t int32Prefix(std::string_view text);

  // The text's leading floating-point number with a point as the decimal
  // separator, whatever the process's locale: white space at the start
  // skipped, an optional sign, digits with an optional fraction and
  // exponent (no hexadecimal, no "inf" or "nan"); 0 when the text does not
  // begin with a number. A value too large for a double is an infinity of
  // its sign, one too small is 0 or a subnormal, as C's strtod gives.
  static double doublePrefix(std::string_view text);

  // A member taken as a 32-bit integer: a JSON number gives its integer
  // part (toward zero, clamped to 32 bits), a text its leading integer as
  // int32Prefix, true/false 1/0, and anything else (missing included) 0.
  static int32_t int32Of(const platform::Json* value);
};

}  // namespace shell
