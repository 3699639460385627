/*
 * Converts JSON values to text and back, handing failures to the caller as a reason string.
 * Writing walks the value recursively through Writer, which appends to one output string and gives
 * up at the first failure; the public write functions differ in layout and in how much of a
 * failure they pass on. Reading first scans the raw brackets to bound the nesting, then lets
 * nlohmann::json parse the text. The UTF-8 check guards both keys and string values on the way
 * out.
 */
#include "platform/core/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// State of one write. A failing step returns false and every caller up the recursion returns at
// once, so `out` then holds a partial text that must not be used.
struct Writer {
  bool pretty;
  std::string out;
  std::string error;

  void newline(int depth) {
    // Compact output goes through the same calls and simply gets no line breaks here, so both
    // layouts share one traversal.
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }

  bool writeString(const std::string& s) {
    if (!isValidUtf8(s)) {
      error = "Invalid UTF-8 string in JSON write";
      return false;
    }
    out.push_back('"');
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '/':
          out += "\\/";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
    out.push_back('"');
    return true;
  }

  bool write(const Json& v, int depth) {
    if (depth > kMaxJsonDepth) {
      error = "JSON nesting too deep to write";
      return false;
    }
    switch (v.type()) {
      case Json::value_t::null:
        out += "null";
        return true;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return true;
      case Json::value_t::number_integer:
        out += std::to_string(v.get<int64_t>());
        return true;
      // Kept apart from the signed case because values above 9223372036854775807 do not fit in
      // int64_t.
      case Json::value_t::number_unsigned:
        out += std::to_string(v.get<uint64_t>());
        return true;
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        // JSON has no notation for these values, so the whole write fails instead of emitting text
        // that no parser accepts.
        if (!std::isfinite(d)) {
          error = "Invalid number value (NaN or infinity) in JSON write";
          return false;
        }
        char buf[64];
        // Without a precision argument, to_chars gives the shortest digits that read back to the
        // same double, whatever the locale. A whole number gets no decimal point: 2.0 is written
        // as 2, which the reader returns as an integer.
        auto res = std::to_chars(buf, buf + sizeof buf, d);
        out.append(buf, res.ptr);
        return true;
      }
      case Json::value_t::string:
        return writeString(v.get_ref<const std::string&>());
      case Json::value_t::array: {
        if (v.empty()) {
          out += "[]";
          return true;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : v) {
          if (!first) out.push_back(',');
          first = false;
          newline(depth + 1);
          if (!write(element, depth + 1)) return false;
        }
        // The closing bracket lines up with the line that opened the array, while elements sit one
        // level deeper: an array at depth 1 has elements indented by four spaces and its bracket
        // by two.
        newline(depth);
        out.push_back(']');
        return true;
      }
      case Json::value_t::object: {
        if (v.empty()) {
          out += "{}";
          return true;
        }
        out.push_back('{');
        bool first = true;
        // nlohmann::json keeps object keys sorted, so equal objects give equal text whatever order
        // their members were added in.
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out.push_back(',');
          first = false;
          newline(depth + 1);
          if (!writeString(it.key())) return false;
          out += pretty ? " : " : ":";
          if (!write(it.value(), depth + 1)) return false;
        }
        newline(depth);
        out.push_back('}');
        return true;
      }
      case Json::value_t::binary:
      case Json::value_t::discarded:
        error = "Invalid type in JSON write";
        return false;
    }
    return false;
  }
};

// The parser keeps its own stack, but nesting this deep is never a real
// message; refusing it early bounds the work done on hostile input.
bool nestingWithinLimit(std::string_view text) {
  // Only brackets outside strings count, so the scan tracks quotes and backslashes. In ["\"["] the
  // escaped quote does not end the string, the inner bracket is ignored and depth peaks at 1.
  // Unbalanced brackets are not judged here, and depth may even go negative; the parser reports
  // them.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The outermost bracket brings depth to 1, so 512 open brackets pass and the 513th is
      // refused.
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

JsonWriteResult writeJson(const Json& value, bool pretty) {
  Writer w{pretty, {}, {}};
  if (!w.write(value, 0)) return {std::nullopt, w.error};
  return {std::move(w.out), {}};
}

std::optional<std::string> writePrettyJson(const Json& value) {
  return writeJson(value, true).text;
}

std::string writeCompactJson(const Json& value) {
  auto result = writeJson(value, false);
  // Successful output is never empty, since even an empty string value is written as two quotes.
  // An empty result therefore means the write failed; callers that need the reason must use
  // writeJson.
  return result.text ? *result.text : std::string();
}

JsonReadResult readJson(std::string_view utf8) {
  if (!nestingWithinLimit(utf8)) return {std::nullopt, "JSON text nested too deeply"};
  try {
    // Malformed text makes parse throw; the handler below turns the exception into the error text,
    // so it does not reach the caller.
    Json parsed = Json::parse(utf8.begin(), utf8.end());
    if (!parsed.is_object() && !parsed.is_array()) {
      return {
          std::nullopt,
          "JSON text did not start with array or object and option to allow fragments not set."};
    }
    return {std::move(parsed), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

// Decodes each sequence to its code point, because correct bit patterns alone do not make a
// sequence valid. Empty input is valid.
bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte would sit at i + extra, so this catches a sequence cut off by the
    // end of the input, such as a final lone 0xC3, before the loop reads past it.
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects code points written with more bytes than needed (C0 80 decodes to 0, below 0x80),
    // values past the Unicode range (F4 90 80 80 gives 0x110000) and UTF-16 surrogates (ED A0 80
    // gives 0xD800).
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace platform
