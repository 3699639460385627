// File: Archiver.h
//
// The keyed archiver: turns a value into the bytes of a binary property
// list and back, for values kept in files and key-value stores.
//
//   auto bytes = platform::Archiver::archivedDataWithRootObject(message);
//   auto back = platform::Archiver::unarchiveObjectWithData(*bytes);  // == message
//
// The archive is a dictionary {"$archiver": "NSKeyedArchiver", "$version":
// 100000, "$top": {"root": value}}. JSON null, which property lists lack,
// is kept as the UID 0 reference (keyed archives' nil), so every JSON value
// round-trips, integers and floating-point numbers staying apart.
// Every member may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Json.h"

namespace platform {

class Archiver {
 public:
  // nullopt when the value cannot be archived: nesting deeper than
  // kMaxJsonDepth, or an unsigned integer past the signed 64-bit range.
  [[nodiscard]] static std::optional<std::string> archivedDataWithRootObject(const Json& root);
  // nullopt when `bytes` is not an archive made by archivedDataWithRootObject.
  [[nodiscard]] static std::optional<Json> unarchiveObjectWithData(std::string_view bytes);
};

}  // namespace platform
