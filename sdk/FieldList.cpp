/*
 * Fills a JSON object through chained calls that share one flag; the first missing text clears it,
 * and later additions then do nothing.
 */
#include "sdk/FieldList.h"

namespace talvor {

FieldList& FieldList::text(const char* key, const std::optional<std::string>& value) {
  if (!open_) return *this;
  if (!value) {
    open_ = false;
    return *this;
  }
  fields_[key] = *value;
  return *this;
}

FieldList& FieldList::integer(const char* key, int64_t value) {
  if (open_) fields_[key] = value;
  return *this;
}

FieldList& FieldList::number(const char* key, double value) {
  if (open_) fields_[key] = value;
  return *this;
}

}  // namespace talvor
