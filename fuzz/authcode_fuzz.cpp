// Authcode decoding, the transport form and the encode-then-decode round
// trip; see AuthcodeTarget.h for the properties.
#include <cstddef>
#include <cstdint>

#include "fuzz/AuthcodeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* target = new talvor_fuzz::AuthcodeTarget();
  talvor_fuzz::failIfNot(target->run(talvor_fuzz::asText(data, size)));
  return 0;
}
