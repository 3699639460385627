// File: SandboxForm.h
//
// Reads the SDK's form bodies. The SDK writes "k=v&k=v" with every "+"
// sent as "%2B" and nothing else escaped, so values arrive with blanks,
// line breaks, braces and non-ASCII text as they stand. The body is split
// on "&", each pair on its first "=", and only "%2B" is turned back into
// "+". A value that itself holds "&" cannot be told apart from a pair
// boundary: that is a limit of the wire format, not of this reader.
//
//   SandboxFields fields = SandboxForm::parse("tm=1&app_ext=a%2Bb");
#pragma once

#include <string_view>

#include "sandbox/SandboxSigning.h"

namespace sandbox {

class SandboxForm {
 public:
  // Empty pieces ("a=1&&b=2") are skipped; a piece without "=" is a key with
  // the empty value; a repeated key keeps its last value. Any thread.
  static SandboxFields parse(std::string_view body);

  // Every "%2B" turned into "+"; nothing else changes.
  static std::string unescapePlus(std::string_view text);
};

}  // namespace sandbox
