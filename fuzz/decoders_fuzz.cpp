// The purchase message's text decoders; see DecodersTarget.h for the
// properties.
#include <cstddef>
#include <cstdint>

#include "fuzz/DecodersTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* target = new talvor_fuzz::DecodersTarget();
  talvor_fuzz::failIfNot(target->run(talvor_fuzz::asText(data, size)));
  return 0;
}
