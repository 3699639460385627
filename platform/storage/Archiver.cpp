/*
 * Wraps a JSON value in a small keyed-archive dictionary stored as a binary property list, and
 * unwraps it again after checking the archiver name.
 */
#include "platform/storage/Archiver.h"

#include "platform/core/TextForm.h"
#include "platform/storage/PlistNode.h"

namespace platform {

namespace {

constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr const char* kVersionKey = "$version";
constexpr int64_t kVersion = 100000;
constexpr const char* kTopKey = "$top";
constexpr const char* kRootKey = "root";

}  // namespace

std::optional<std::string> Archiver::archivedDataWithRootObject(const Json& root) {
  Json archive = {
      {kArchiverKey, kArchiverName}, {kVersionKey, kVersion}, {kTopKey, {{kRootKey, root}}}};
  // Reading must use the same null mode as writing, or nulls would not come back as nulls.
  PlistNode node = PlistNode::fromJson(archive, PlistNode::Nulls::kAsUid);
  if (!node) return std::nullopt;
  return node.toBytes(PropertyListFormat::kBinary);
}

std::optional<Json> Archiver::unarchiveObjectWithData(std::string_view bytes) {
  PlistNode node = PlistNode::parse(bytes);
  if (!node) return std::nullopt;
  auto archive = node.toJson(PlistNode::Nulls::kAsUid);
  // Only the archiver name is checked; the version number is written but not compared.
  if (!archive || stringMember(*archive, kArchiverKey) != kArchiverName) return std::nullopt;
  const Json* top = member(*archive, kTopKey);
  const Json* root = top ? member(*top, kRootKey) : nullptr;
  if (!root) return std::nullopt;
  // Copied out, because root points into the local archive.
  return *root;
}

}  // namespace platform
