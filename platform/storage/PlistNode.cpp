#include "platform/storage/PlistNode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace platform {

namespace {

constexpr const char* kUidKey = "CF$UID";

bool fitsPlistString(const std::string& text) {
  return text.find('\0') == std::string::npos && isValidUtf8(text);
}

// libplist parses and frees nested containers recursively, so a hostile
// file thousands of levels deep would overflow the stack before any check
// of ours could run. These scans measure the nesting first.

// XML: counts open <array> and <dict> elements; comments are skipped.
bool xmlNestingWithin(std::string_view xml, int limit) {
  int depth = 0;
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      size_t end = xml.find("-->", i + 4);
      if (end == std::string_view::npos) return true;  // the parser refuses it
      i = end + 3;
      continue;
    }
    bool closing = rest.starts_with("</");
    std::string_view name = rest.substr(closing ? 2 : 1);
    if (name.starts_with("array") || name.starts_with("dict")) {
      size_t end = xml.find('>', i);
      if (end == std::string_view::npos) return true;
      bool empty = end > i && xml[end - 1] == '/';
      if (closing) {
        depth = depth > 0 ? depth - 1 : 0;
      } else if (!empty && ++depth > limit) {
        return false;
      }
      i = end + 1;
      continue;
    }
    ++i;
  }
  return true;
}

uint64_t readBigEndian(std::string_view bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t k = 0; k < size; ++k) value = (value << 8) | static_cast<uint8_t>(bytes[at + k]);
  return value;
}

// Binary: walks the object table from the top object and measures the
// longest chain of containers (arrays, sets, dictionaries). A table that
// does not hold together, refers back into itself, or has a dictionary key
// that libplist cannot hand out safely, is refused as well.
bool binaryNestingWithin(std::string_view bin, int limit) {
  constexpr size_t kHeader = 8, kTrailer = 32;
  if (bin.size() < kHeader + kTrailer) return false;
  size_t trailer = bin.size() - kTrailer;
  size_t offset_size = static_cast<uint8_t>(bin[trailer + 6]);
  size_t ref_size = static_cast<uint8_t>(bin[trailer + 7]);
  uint64_t count = readBigEndian(bin, trailer + 8, 8);
  uint64_t top = readBigEndian(bin, trailer + 16, 8);
  uint64_t table = readBigEndian(bin, trailer + 24, 8);
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return false;
  if (count == 0 || top >= count || table < kHeader || table > trailer ||
      count > (trailer - table) / offset_size) {
    return false;
  }
  auto objectAt = [&](uint64_t index, size_t* at) {
    *at = static_cast<size_t>(readBigEndian(bin, table + index * offset_size, offset_size));
    return *at >= kHeader && *at < table;
  };
  // The length of the object at `at` (the marker's low four bits, or the
  // integer that follows it) and where its content starts.
  auto lengthAt = [&](size_t at, uint64_t* length, size_t* first) {
    *length = static_cast<uint8_t>(bin[at]) & 0x0f;
    *first = at + 1;
    if (*length != 0x0f) return true;
    if (at + 2 > table) return false;
    uint8_t int_marker = static_cast<uint8_t>(bin[at + 1]);
    size_t int_size = size_t{1} << (int_marker & 0x0f);
    if ((int_marker >> 4) != 0x1 || int_size > 8 || at + 2 + int_size > table) return false;
    *length = readBigEndian(bin, at + 2, int_size);
    *first = at + 2 + int_size;
    return true;
  };
  // libplist stops the process (a failed assertion) when it hands out a
  // dictionary key holding a NUL character, which a binary file can spell
  // (a UTF-16 key with a unit 0, or an ASCII key with a byte 0). Keys must
  // be strings free of NUL; anything else is refused.
  auto keyIsPlainText = [&](uint64_t index) {
    size_t at = 0;
    if (index >= count || !objectAt(index, &at)) return false;
    uint8_t type = static_cast<uint8_t>(bin[at]) >> 4;
    if (type != 0x5 && type != 0x6) return false;
    uint64_t length = 0;
    size_t first = 0;
    if (!lengthAt(at, &length, &first)) return false;
    size_t unit = type == 0x6 ? 2 : 1;
    if (first > table || length > (table - first) / unit) return false;
    for (uint64_t k = 0; k < length; ++k) {
      if (readBigEndian(bin, first + k * unit, unit) == 0) return false;
    }
    return true;
  };
  // The references of container `index`, as [first, first + n * ref_size).
  auto references = [&](uint64_t index, size_t* first, uint64_t* n) {
    size_t at = 0;
    if (!objectAt(index, &at)) return false;
    uint8_t type = static_cast<uint8_t>(bin[at]) >> 4;
    *n = 0;
    *first = at + 1;
    if (type != 0xA && type != 0xC && type != 0xD) return true;
    uint64_t length = 0;
    if (!lengthAt(at, &length, first)) return false;
    uint64_t refs = type == 0xD ? length * 2 : length;
    if (length > table || refs > (table - *first) / ref_size) return false;
    if (type == 0xD) {
      for (uint64_t k = 0; k < length; ++k) {
        if (!keyIsPlainText(readBigEndian(bin, *first + k * ref_size, ref_size))) return false;
      }
    }
    *n = refs;
    return true;
  };

  constexpr int kUnseen = -1, kOnPath = -2;
  std::vector<int> height(static_cast<size_t>(count), kUnseen);
  struct Frame {
    uint64_t index;
    size_t first;
    uint64_t refs;
    uint64_t next;
    int tallest;
  };
  std::vector<Frame> path;
  auto enter = [&](uint64_t index) {
    Frame frame{index, 0, 0, 0, 0};
    if (!references(index, &frame.first, &frame.refs)) return false;
    height[index] = kOnPath;
    path.push_back(frame);
    return static_cast<int>(path.size()) <= limit + 1;
  };
  if (!enter(top)) return false;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.refs) {
      int own = frame.tallest + (frame.refs > 0 ? 1 : 0);
      height[frame.index] = own;
      path.pop_back();
      if (!path.empty()) path.back().tallest = std::max(path.back().tallest, own);
      continue;
    }
    uint64_t child = readBigEndian(bin, frame.first + frame.next * ref_size, ref_size);
    ++frame.next;
    if (child >= count || height[child] == kOnPath) return false;
    if (height[child] >= 0) {
      frame.tallest = std::max(frame.tallest, height[child]);
      continue;
    }
    if (!enter(child)) return false;
  }
  return height[top] <= limit;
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
        // A key that is not UTF-8 can never be written back (a dictionary
        // key must be a plain text), so keeping it would make every later
        // write of the whole dictionary fail: a user-defaults or keychain
        // file holding one such key could no longer store anything. It
        // names nothing the app looks up; the entry is left out.
        if (key && !isValidUtf8(key)) {
          std::free(key);
          continue;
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
  bool binary = bytes.starts_with("bplist00");
  if (binary ? !binaryNestingWithin(bytes, kMaxJsonDepth)
             : !xmlNestingWithin(bytes, kMaxJsonDepth)) {
    return {};
  }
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
