/*
 * Renders JSON values and optional values as display text, and looks up object members without
 * throwing. The overloads for pointers and optionals map absence to kMissingText and pass anything
 * present on, so a missing value and a JSON null go through different constants.
 */
#include "platform/core/TextForm.h"

#include <charconv>

namespace platform {

std::string formatDouble(double value) {
  // The same text as "%.16g", without printf's locale and parsing overhead.
  char buf[64];
  // Sixteen significant digits hide rounding noise: 0.1 + 0.2 gives 0.3. The text may therefore
  // not read back to the same double.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 16);
  return std::string(buf, result.ptr);
}

std::string textForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return formatDouble(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case Json::value_t::null:
      return kNullText;
    case Json::value_t::object:
    case Json::value_t::array: {
      // Inside a container the JSON writer's forms apply, so a nested true stays true instead of
      // becoming 1.
      auto text = writePrettyJson(value);
      return text ? *text : std::string(kMissingText);
    }
    default:
      return kMissingText;
  }
}

std::string textForm(const Json* value) {
  return value ? textForm(*value) : std::string(kMissingText);
}

std::string textForm(const std::optional<std::string>& value) {
  return value ? *value : std::string(kMissingText);
}

std::string textForm(const std::optional<Json>& value) {
  return value ? textForm(*value) : std::string(kMissingText);
}

const Json* member(const Json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer refers into `object`, so it must not outlive it or the member's removal.
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, const std::string& key) {
  const Json* m = member(object, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace platform
