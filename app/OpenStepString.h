// File: OpenStepString.h
//
// A reader for one quoted string of the old-style (OpenStep) text
// property-list format, which the game's texts use for their backslash
// escapes. Inside the quotes, a backslash introduces:
//   \U + up to four hexadecimal digits   that UTF-16 code unit (no digit: 0);
//                                        two in a row can form a surrogate pair
//   \ + one to three octal digits        that byte (modulo 256) of the
//                                        NeXTSTEP character set
//   \a \b \f \n \r \t \v                 the control characters of C
//   \" \\ and \ before any other char    that character itself
// Everything else stands for itself.
//
//   shell::OpenStepString::readQuoted("\"\\U4E2D\\t\"");  // "中\t"
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

class OpenStepString {
 public:
  OpenStepString() = delete;

  // The value, as UTF-8, of `text` read as one double-quoted string: the
  // first character must open it and the last one close it. nullopt when
  // `text` is not valid UTF-8, does not start with a quote, ends before the
  // string is closed (a lone backslash before the closing quote escapes
  // it), or goes on after it. A UTF-16 surrogate that the escapes leave
  // without its partner becomes U+FFFD, since UTF-8 cannot carry it.
  [[nodiscard]] static std::optional<std::string> readQuoted(std::string_view text);
};

}  // namespace shell
