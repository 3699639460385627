// Arbitrary bytes as Info.plist, Settings.plist, Device.plist,
// TalvorSDKParameter.plist, the user-defaults file and the file keychain;
// see PlistFilesTarget.h for the properties.
#include <cstddef>
#include <cstdint>

#include "fuzz/PlistFilesTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* target = new talvor_fuzz::PlistFilesTarget();
  talvor_fuzz::failIfNot(target->run(talvor_fuzz::asText(data, size)));
  return 0;
}
