// Arbitrary texts as game messages to a fully wired shell; see
// GameMessageTarget.h for the properties.
#include <cstddef>
#include <cstdint>

#include "fuzz/GameMessageTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* target = new talvor_fuzz::GameMessageTarget();
  talvor_fuzz::failIfNot(target->run(talvor_fuzz::asText(data, size)));
  return 0;
}
