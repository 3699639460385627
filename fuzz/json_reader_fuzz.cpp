// Arbitrary bytes through the JSON reader, then back out through the writer:
// whatever the reader accepts must write, and the written text must read back
// to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = platform::readJson(text);
  if (!read.value) return 0;
  auto written = platform::writeJson(*read.value, true);
  if (!written.text) return 0;  // e.g. NaN cannot come from JSON text, but deep values may be refused
  auto again = platform::readJson(*written.text);
  if (!again.value || *again.value != *read.value) std::abort();
  return 0;
}
