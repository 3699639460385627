/*
 * Cuts one piece per turn out of the body and unescapes key and value only after the cut.
 */
#include "sandbox/SandboxForm.h"

namespace sandbox {

SandboxFields SandboxForm::parse(std::string_view body) {
  SandboxFields fields;
  size_t start = 0;
  // For "a=1", end is 3 and start becomes 4, which ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view piece = body.substr(start, end - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      const std::string key =
          unescapePlus(eq == std::string_view::npos ? piece : piece.substr(0, eq));
      const std::string value =
          eq == std::string_view::npos ? std::string() : unescapePlus(piece.substr(eq + 1));
      fields[key] = value;
    }
    start = end + 1;
  }
  return fields;
}

std::string SandboxForm::unescapePlus(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // compare stops at the end of the text, so a trailing "%2" is copied as it stands; lower-case
    // "%2b" is no match either.
    if (text.compare(i, 3, "%2B") == 0) {
      out.push_back('+');
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace sandbox
