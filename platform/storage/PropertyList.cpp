/*
 * Bytes pass through a PlistNode in both directions, and a failure at any step comes back as
 * nullopt, so the result does not tell an unreadable file from malformed content.
 */
#include "platform/storage/PropertyList.h"

#include "platform/storage/AtomicFile.h"
#include "platform/storage/PlistNode.h"

namespace platform {

std::optional<Json> readPropertyList(std::string_view bytes) {
  PlistNode node = PlistNode::parse(bytes);
  if (!node) return std::nullopt;
  return node.toJson(PlistNode::Nulls::kRefuse);
}

std::optional<Json> readPropertyListFile(const std::filesystem::path& file) {
  auto bytes = AtomicFile::read(file);
  if (!bytes) return std::nullopt;
  return readPropertyList(*bytes);
}

std::optional<Json> readPropertyListDictionary(const std::filesystem::path& file) {
  auto value = readPropertyListFile(file);
  // An array or bare string at the top parses, yet is refused here, so callers may look up keys
  // without a type check.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> writePropertyList(const Json& value, PropertyListFormat format) {
  PlistNode node = PlistNode::fromJson(value, PlistNode::Nulls::kRefuse);
  if (!node) return std::nullopt;
  return node.toBytes(format);
}

}  // namespace platform
