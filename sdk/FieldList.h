// File: FieldList.h
//
// The builder of request parameter maps (and of the role object): fields are
// added in build order, and a missing value ends the list, so that field and
// every later one are left out.
//
//   platform::Json fields = talvor::FieldList()
//       .integer("tm", BasicParamete::time())
//       .text("app_id", parameters->appID())   // nullopt: no app_id, no cch_id
//       .text("cch_id", parameters->cchID())
//       .take();
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Json.h"

namespace talvor {

class FieldList {
 public:
  FieldList() = default;

  // A text (a JSON string); nullopt ends the list.
  FieldList& text(const char* key, const std::optional<std::string>& value);
  // A whole number (a JSON integer).
  FieldList& integer(const char* key, int64_t value);
  // A floating-point number (a JSON float, written in its text form).
  FieldList& number(const char* key, double value);

  // True until a missing value has ended the list.
  bool open() const { return open_; }
  // The fields added before the list ended (an object, possibly empty).
  const platform::Json& fields() const { return fields_; }
  platform::Json take() { return std::move(fields_); }

 private:
  bool open_ = true;
  platform::Json fields_ = platform::Json::object();
};

}  // namespace talvor
