// File: PlistNode.h
//
// Internal to platform/storage and platform/device: an owned libplist node
// and the conversions between property-list nodes and JSON values. Only
// .cpp files include it, so libplist stays out of the public headers.
//
//   PlistNode node = PlistNode::fromJson(value, PlistNode::Nulls::kRefuse);
//   if (node) { auto bytes = node.toBytes(PropertyListFormat::kBinary); }
#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Json.h"
#include "platform/storage/PropertyList.h"

namespace platform {

class PlistNode {
 public:
  // How JSON null maps: property lists have no null, so the plain reader and
  // writer refuse it; archives keep it as the UID 0 reference, the way keyed
  // archives refer to nil.
  enum class Nulls { kRefuse, kAsUid };

  PlistNode() = default;
  explicit PlistNode(plist_t node) : node_(node) {}
  PlistNode(PlistNode&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  PlistNode& operator=(PlistNode&& other) noexcept;
  PlistNode(const PlistNode&) = delete;
  PlistNode& operator=(const PlistNode&) = delete;
  ~PlistNode();

  explicit operator bool() const { return node_ != nullptr; }
  plist_t get() const { return node_; }

  // An empty node when `bytes` is neither an XML nor a binary property list.
  static PlistNode parse(std::string_view bytes);
  // An empty node when `value` cannot be written: a null (unless kAsUid), an
  // unsigned integer beyond the signed 64-bit range, or nesting deeper than
  // kMaxJsonDepth. Texts that a plist string cannot carry (invalid UTF-8 or
  // a NUL byte) are written as data, which reads back as the same bytes.
  static PlistNode fromJson(const Json& value, Nulls nulls);

  // nullopt when the tree is deeper than kMaxJsonDepth. Dictionary entries
  // whose key is not UTF-8 are left out (fromJson could not write them). A UID becomes
  // {"CF$UID": n}, the way XML property lists spell it; with kAsUid the
  // UID 0 becomes null.
  std::optional<Json> toJson(Nulls nulls) const;
  std::optional<std::string> toBytes(PropertyListFormat format) const;

 private:
  plist_t node_ = nullptr;
};

}  // namespace platform
