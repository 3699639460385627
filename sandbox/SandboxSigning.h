// File: SandboxSigning.h
//
// The sandbox's own check of a request signature. It is written apart from
// the SDK's signer on purpose: a server that signs with the client's code
// cannot catch the client's signing bugs.
//
// Signing text: for each field but "sign", in signing order, "key=value&";
// then the app key directly after the last "&". The signature is the lower
// hex MD5 of that text.
//
// Signing order compares keys without locale: letters by their lower-case
// forms, full-width forms as their half-width forms, runs of decimal digits
// by numeric value; keys equal under those rules but not identical are
// ordered by plain UTF-16 code values (upper-case before lower-case), so no
// two different keys compare equal. Canonical equivalence of composed and
// decomposed non-ASCII letters is not modelled: every key the SDK sends is
// ASCII.
//
//   sandbox::SandboxFields fields = sandbox::SandboxForm::parse(body);
//   bool ok = sandbox::SandboxSigning::verify(fields, appKey);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// A request's fields by key (a repeated key keeps its last value).
using SandboxFields = std::map<std::string, std::string>;

class SandboxSigning {
 public:
  // Negative when `a` sorts before `b`, positive after, 0 only when they
  // are the same bytes. Any thread.
  static int compareKeys(std::string_view a, std::string_view b);

  // The keys of `fields` except "sign", in signing order.
  static std::vector<std::string> signingOrder(const SandboxFields& fields);

  // The signing text of every field except "sign", followed by `appKey`.
  static std::string signingText(const SandboxFields& fields, std::string_view appKey);

  // The lower hex MD5 of the signing text.
  static std::string signature(const SandboxFields& fields, std::string_view appKey);

  // True when `fields` holds "sign" and it equals signature() exactly.
  static bool verify(const SandboxFields& fields, std::string_view appKey);
};

}  // namespace sandbox
