// File: TextForm.h
//
// The one text form of a value, used wherever the system makes a text from a
// value: form fields, signatures, error texts, log lines.
//   a text           unchanged
//   an integer       decimal digits
//   a floating-point number  C's "%.16g" (6.0 -> "6", 0.99 -> "0.99", 750.0 -> "750")
//   true / false     "1" / "0"
//   JSON null        "<null>"
//   a missing value  "(null)"
//   an object or array  its pretty JSON text
#pragma once

#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace platform {

inline constexpr const char* kMissingText = "(null)";
inline constexpr const char* kNullText = "<null>";

[[nodiscard]] std::string textForm(const Json& value);
// A missing value (nullptr) is "(null)".
[[nodiscard]] std::string textForm(const Json* value);
[[nodiscard]] std::string textForm(const std::optional<std::string>& value);
[[nodiscard]] std::string textForm(const std::optional<Json>& value);
[[nodiscard]] std::string formatDouble(double value);

// The member `key` of `object`, or nullptr when `object` is not an object or
// lacks it. Outside input is read with this, never with at().
[[nodiscard]] const Json* member(const Json& object, const std::string& key);
// The member as a text when it is a JSON string; nullopt otherwise.
[[nodiscard]] std::optional<std::string> stringMember(const Json& object, const std::string& key);

}  // namespace platform
