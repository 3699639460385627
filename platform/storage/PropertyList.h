// File: PropertyList.h
//
// Property-list reading and writing (libplist): XML and binary forms.
// Values map to JSON values: dictionary -> object, array -> array, string ->
// string, integer -> integer, real -> floating-point number, boolean ->
// boolean. Data becomes a string of its bytes, a date its seconds since
// 2001-01-01 as a floating-point number. A dictionary entry whose key is
// not UTF-8 is left out: no property list could be written with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Json.h"

namespace platform {

// Any thread. nullopt when `bytes` is not a property list in XML or binary form.
[[nodiscard]] std::optional<Json> readPropertyList(std::string_view bytes);
// Any thread. nullopt when the file cannot be read or is not a property list.
// Nesting deeper than kMaxJsonDepth counts as not a property list.
[[nodiscard]] std::optional<Json> readPropertyListFile(const std::filesystem::path& file);
// The top-level dictionary of the file, or nullopt when it is not one.
[[nodiscard]] std::optional<Json> readPropertyListDictionary(const std::filesystem::path& file);

enum class PropertyListFormat { kXml, kBinary };
// Any thread. nullopt when `value` holds a JSON null (property lists have
// none), an unsigned integer past the signed 64-bit range, or nesting deeper
// than kMaxJsonDepth. A text that is not UTF-8 or holds a NUL is written as
// data, which reads back as the same bytes.
[[nodiscard]] std::optional<std::string> writePropertyList(const Json& value,
                                                           PropertyListFormat format);

}  // namespace platform
