// File: JsonReaderTarget.h
//
// Every game message and server answer goes through the one JSON reader, so
// it sees outside bytes first. For any input the target checks: the reader
// gives an object or an array, or refuses with a reason; whatever it
// accepts, the writer writes (pretty and compact, as UTF-8), the text form
// of a container is its pretty text, and both texts read back to the same
// value.
#pragma once

#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/core/Json.h"
#include "platform/core/TextForm.h"

namespace talvor_fuzz {

class JsonReaderTarget {
 public:
  // Any thread; keeps no state.
  std::string run(std::string_view input) {
    const platform::JsonReadResult read = platform::readJson(input);
    if (!read.value) return read.error.empty() ? "the reader refused without a reason" : "";
    const platform::Json& value = *read.value;
    if (!value.is_object() && !value.is_array()) return "the reader gave a bare value";
    const platform::JsonWriteResult pretty = platform::writeJson(value, /*pretty=*/true);
    const platform::JsonWriteResult compact = platform::writeJson(value, /*pretty=*/false);
    if (!pretty.text || !compact.text)
      return "a value the reader accepted does not write: " + pretty.error + compact.error;
    if (platform::textForm(value) != *pretty.text) return "textForm differs from the pretty text";
    for (const std::string* text : {&*pretty.text, &*compact.text}) {
      if (!platform::isValidUtf8(*text)) return "the writer gave bytes that are not UTF-8";
      const platform::JsonReadResult again = platform::readJson(*text);
      if (!again.value) return "written text does not read back: " + again.error;
      if (*again.value != value) return "written text reads back as another value: " + shown(*text);
    }
    return {};
  }
};

}  // namespace talvor_fuzz
