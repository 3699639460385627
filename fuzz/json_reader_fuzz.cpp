// Arbitrary bytes through the JSON reader, then back out through the
// writer; see JsonReaderTarget.h for the properties.
#include <cstddef>
#include <cstdint>

#include "fuzz/JsonReaderTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvor_fuzz::JsonReaderTarget target;
  talvor_fuzz::failIfNot(target.run(talvor_fuzz::asText(data, size)));
  return 0;
}
