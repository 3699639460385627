// Arbitrary server answers to the init, order, login and device-report
// requests; see ServerAnswersTarget.h for the properties.
#include <cstddef>
#include <cstdint>

#include "fuzz/ServerAnswersTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* target = new talvor_fuzz::ServerAnswersTarget();
  talvor_fuzz::failIfNot(target->run(talvor_fuzz::asText(data, size)));
  return 0;
}
