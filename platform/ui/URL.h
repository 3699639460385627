// File: URL.h
//
// A URL made from a text the way the phone's URL class does: a text with a
// character that URLs never hold unescaped (space, control and non-ASCII
// characters, " < > \ ^ ` { | }), a "%" not followed by two hex digits, or
// nothing at all does not form a URL.
//
//   if (auto url = platform::URL::URLWithString(text)) application->openURL(*url, {}, nullptr);
//
// A value type; any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

class URL {
 public:
  [[nodiscard]] static std::optional<URL> URLWithString(const std::string& text);

  const std::string& absoluteString() const { return text_; }
  // The scheme in lower case ("https"), or nullopt for a relative URL.
  const std::optional<std::string>& scheme() const { return scheme_; }

 private:
  URL(std::string text, std::optional<std::string> scheme)
      : text_(std::move(text)), scheme_(std::move(scheme)) {}

  std::string text_;
  std::optional<std::string> scheme_;
};

}  // namespace platform
