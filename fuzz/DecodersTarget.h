// File: DecodersTarget.h
//
// The purchase message's item, role and server names come escaped, its
// "reserved" text percent-encoded: QZASDKVRNOProxy::replaceUnicode and
// decodeFromPercentEscapeString decode them. Input layout: one byte that
// seeds the choices below, then the text. The target checks:
//  - both give nothing or UTF-8, never anything else, for any text;
//  - a UTF-8 text without a backslash passes replaceUnicode unchanged, and
//    one without "%" and "+" passes decodeFromPercentEscapeString unchanged;
//  - the text escaped as the game escapes it (some characters as
//    backslash-u escapes of their UTF-16 units, in either case, surrogate
//    pairs included; backslashes escaped) decodes back to the text, with
//    each backslash-r-backslash-n made one line feed;
//  - the text percent-encoded (some bytes as %XX, upper or lower case;
//    "%" and "+" always; a blank as "+" or "%20") decodes back to the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzApp.h"
#include "platform/core/Json.h"

namespace talvor_fuzz {

class DecodersTarget {
 public:
  // Main thread. The decoders belong to the proxy of a launched app.
  DecodersTarget() = default;

  // Empty when every property held; otherwise what broke.
  std::string run(std::string_view input) {
    ByteReader reader(input);
    choices_ = reader.byte() * 2654435761u + 1;
    const std::string text = reader.rest();
    const shell::QZASDKVRNOProxy& proxy = app_.proxy();
    const auto unescaped = proxy.replaceUnicode(text);
    if (unescaped && !platform::isValidUtf8(*unescaped)) return "replaceUnicode gave non-UTF-8";
    const auto decoded = proxy.decodeFromPercentEscapeString(text);
    if (decoded && !platform::isValidUtf8(*decoded)) return "percent decoding gave non-UTF-8";
    if (!platform::isValidUtf8(text)) return {};
    if (text.find('\\') == std::string::npos && unescaped != text)
      return "replaceUnicode changed " + shown(text) + " to " + shown(unescaped.value_or("(none)"));
    if (text.find_first_of("%+") == std::string::npos && decoded != text)
      return "percent decoding changed " + shown(text);
    const std::string escaped = escape(text);
    const auto back = proxy.replaceUnicode(escaped);
    const std::string wanted = lineFeeds(text);
    if (back != wanted)
      return "replaceUnicode(" + shown(escaped) + ") gave " + shown(back.value_or("(none)")) +
             ", not " + shown(wanted);
    const std::string encoded = percentEncode(text);
    if (proxy.decodeFromPercentEscapeString(encoded) != text)
      return "percent decoding of " + shown(encoded) + " did not give the text back";
    return {};
  }

 private:
  bool choose() {
    choices_ = choices_ * 6364136223846793005ull + 1442695040888963407ull;
    return (choices_ >> 33) & 1;
  }

  static void appendUnitEscape(std::string& out, uint32_t unit, bool upper_u, bool upper_hex) {
    static const char* const kLower = "0123456789abcdef";
    static const char* const kUpper = "0123456789ABCDEF";
    const char* digits = upper_hex ? kUpper : kLower;
    out += upper_u ? "\\U" : "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 15];
  }

  // The text as the game escapes it; `text` is UTF-8.
  std::string escape(const std::string& text) {
    std::string out;
    bool after_backslash = false;
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const std::string character = text.substr(i, n);
      i += n;
      // A "u" right after a backslash would make the pair look like an escape.
      const bool must = character == "u" && after_backslash;
      after_backslash = character == "\\";
      if (!must && !choose()) {
        out += character == "\\" ? "\\\\" : character;
        continue;
      }
      uint32_t code = n == 1 ? lead : lead & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) code = (code << 6) | (character[k] & 0x3F);
      const bool upper_u = choose();
      const bool upper_hex = choose();
      if (code < 0x10000) {
        appendUnitEscape(out, code, upper_u, upper_hex);
      } else {
        code -= 0x10000;
        appendUnitEscape(out, 0xD800 + (code >> 10), upper_u, upper_hex);
        appendUnitEscape(out, 0xDC00 + (code & 0x3FF), upper_u, upper_hex);
      }
    }
    return out;
  }

  // Backslash, r, backslash, n as one line feed, left to right.
  static std::string lineFeeds(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      if (text.compare(i, 4, "\\r\\n") == 0) {
        out += '\n';
        i += 4;
      } else {
        out += text[i++];
      }
    }
    return out;
  }

  std::string percentEncode(const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == ' ' && choose()) {
        out += '+';
        continue;
      }
      if (c != '%' && c != '+' && !choose()) {
        out += c;
        continue;
      }
      const char* digits = choose() ? "0123456789ABCDEF" : "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
    return out;
  }

  FuzzApp app_;
  uint64_t choices_ = 1;
};

}  // namespace talvor_fuzz
