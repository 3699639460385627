#include "platform/storage/PlistNode.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {

constexpr const char* kUidKey = "CF$UID";

bool fitsPlistString(const std::string& text) {
  return text.find('\0') == std::string::npos && isValidUtf8(text);
}

plist_t nodeFromJson(const Json& value, PlistNode::Nulls nulls, int depth) {
  if (depth > kMaxJsonDepth) return nullptr;
  switch (value.type()) {
    case Json::value_t::object: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : value.items()) {
        // A dictionary key must be a plain text; libplist reads it up to NUL.
        plist_t child = fitsPlistString(key) ? nodeFromJson(item, nulls, depth + 1) : nullptr;
        if (!child) {
          plist_free(dict);
          return nullptr;
        }
        plist_dict_set_item(dict, key.c_str(), child);
      }
      return dict;
    }
    case Json::value_t::array: {
      plist_t array = plist_new_array();
      for (const auto& item : value) {
        plist_t child = nodeFromJson(item, nulls, depth + 1);
        if (!child) {
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, child);
      }
      return array;
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (fitsPlistString(text)) return plist_new_string(text.c_str());
      return plist_new_data(text.data(), text.size());
    }
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Json::value_t::number_integer:
      return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case Json::value_t::number_unsigned: {
      // libplist writes 8-byte integers as signed; a larger value would come
      // back negative.
      uint64_t n = value.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return nullptr;
      return plist_new_uint(n);
    }
    case Json::value_t::number_float:
      return plist_new_real(value.get<double>());
    case Json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case Json::value_t::null:
      return nulls == PlistNode::Nulls::kAsUid ? plist_new_uid(0) : nullptr;
    case Json::value_t::discarded:
      return nullptr;
  }
  return nullptr;
}

std::optional<Json> jsonFromNode(plist_t node, PlistNode::Nulls nulls, int depth) {
  if (!node || depth > kMaxJsonDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Json object = Json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return object;
      std::optional<Json> result = object;
      for (;;) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, it, &key, &child);
        if (!child) {
          std::free(key);
          break;
        }
        auto converted = jsonFromNode(child, nulls, depth + 1);
        if (!converted || !key) {
          std::free(key);
          result.reset();
          break;
        }
        (*result)[std::string(key)] = std::move(*converted);
        std::free(key);
      }
      std::free(it);
      return result;
    }
    case PLIST_ARRAY: {
      Json array = Json::array();
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        auto converted = jsonFromNode(plist_array_get_item(node, i), nulls, depth + 1);
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return Json(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return Json(std::string(bytes ? bytes : "", bytes ? length : 0));
    }
    case PLIST_UINT: {
      // libplist keeps every integer in 64 bits; values past the signed
      // range are as good as absent from real files, so read them signed.
      uint64_t n = 0;
      plist_get_uint_val(node, &n);
      return Json(static_cast<int64_t>(n));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Json(d);
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Json(b != 0);
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Json(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
    }
    case PLIST_UID: {
      uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      if (nulls == PlistNode::Nulls::kAsUid && uid == 0) return Json(nullptr);
      return Json{{kUidKey, static_cast<int64_t>(uid)}};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

PlistNode& PlistNode::operator=(PlistNode&& other) noexcept {
  if (this != &other) {
    if (node_) plist_free(node_);
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

PlistNode::~PlistNode() {
  if (node_) plist_free(node_);
}

PlistNode PlistNode::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return {};
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  return PlistNode(node);
}

PlistNode PlistNode::fromJson(const Json& value, Nulls nulls) {
  return PlistNode(nodeFromJson(value, nulls, 0));
}

std::optional<Json> PlistNode::toJson(Nulls nulls) const {
  return jsonFromNode(node_, nulls, 0);
}

std::optional<std::string> PlistNode::toBytes(PropertyListFormat format) const {
  if (!node_) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == PropertyListFormat::kXml) {
    plist_to_xml(node_, &bytes, &length);
  } else {
    plist_to_bin(node_, &bytes, &length);
  }
  if (!bytes) return std::nullopt;
  std::string out(bytes, length);
  if (format == PropertyListFormat::kXml) {
    plist_to_xml_free(bytes);
  } else {
    plist_to_bin_free(bytes);
  }
  return out;
}

}  // namespace platform
