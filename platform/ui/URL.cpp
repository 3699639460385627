/*
 * Checks a text byte by byte, then looks for a scheme before the first colon. A malformed scheme,
 * as in "1a:b", still gives a URL, but one without a scheme.
 */
#include "platform/ui/URL.h"

#include <cctype>
#include <cstring>

namespace platform {

namespace {

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool allowed(unsigned char c) {
  // This range test also keeps 0 away from strchr, which would find it as the terminator.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

}  // namespace

std::optional<URL> URL::URLWithString(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!allowed(c)) return std::nullopt;
    // Both digits must lie inside the text: in "a%4" the sum 1 + 2 reaches the size 3, so it is
    // refused.
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
      return std::nullopt;
  }
  std::optional<std::string> scheme;
  const size_t colon = text.find(':');
  if (colon != std::string::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(text[0]))) {
    bool valid = true;
    for (size_t i = 1; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (valid) {
      std::string lower = text.substr(0, colon);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      scheme = lower;
    }
  }
  return URL(text, scheme);
}

}  // namespace platform
