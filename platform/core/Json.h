// File: Json.h
//
// The one JSON reader and the one JSON writer of the system.
//
// The writer writes the platform's pretty style: two-space indent,
// `"name" : value`, a slash written `\/`, characters beyond ASCII as raw
// UTF-8, integers in decimal and floating-point numbers in their shortest
// exact form. It fails (nullopt plus a reason) on texts that are not valid
// UTF-8, on NaN and infinities and on nesting deeper than kMaxJsonDepth.
//
// The reader takes UTF-8; the top level must be an object or an array (no
// bare strings or numbers). On failure the reason text is kept for the log
// lines that name it.
//
//   auto text = platform::writePrettyJson({{"method", "loginCB"}});
//   auto read = platform::readJson(*text);
//   if (read.value && read.value->is_object()) { ... }
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 512;

struct JsonWriteResult {
  std::optional<std::string> text;
  std::string error;  // the failure reason when text is missing
};

struct JsonReadResult {
  std::optional<Json> value;  // an object or an array
  std::string error;          // the failure reason when value is missing
};

[[nodiscard]] JsonWriteResult writeJson(const Json& value, bool pretty = true);
// Shorthand: the pretty text, or nullopt.
[[nodiscard]] std::optional<std::string> writePrettyJson(const Json& value);
// One line, no blanks: what the command-line shell prints.
[[nodiscard]] std::string writeCompactJson(const Json& value);

[[nodiscard]] JsonReadResult readJson(std::string_view utf8);

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

}  // namespace platform
