// File: SandboxAuthcode.h
//
// The sandbox's own authcode cipher, the way an independent server encodes
// the user info it hands out: a random 4-character key prefix from
// [a-z0-9] and a random 10-digit time field (the SDK's own encoder always
// writes one fixed prefix and "0000000000", so an SDK that reads the time
// field or expects its own prefix fails against this server).
//
// Authcode text: key prefix, then base64 of RC4(stream key) over
// time field (10) + check (16) + payload, where
//   key digest  = md5(key); stream base = md5(key digest[0..16));
//   check key   = md5(key digest[16..32));
//   stream key  = stream base + md5(stream base + prefix);
//   check       = md5(payload + check key)[0..16).
// Transport form: "=" removed, "/" written "_", "+" written "-".
//
//   std::string uinfo = SandboxAuthcode::toTransport(SandboxAuthcode::encode(json, appKey));
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

class SandboxAuthcode {
 public:
  // The authcode text of `payload` under `key`, with a fresh random prefix
  // and time field. Any thread.
  static std::string encode(std::string_view payload, std::string_view key);

  // As encode(), with the given 4-character prefix and 10-character time
  // field: repeatable output for checks against fixed vectors.
  static std::string encodeWith(std::string_view payload, std::string_view key,
                                std::string_view prefix, std::string_view timeField);

  // The payload of an authcode text under `key`, standard or transport form,
  // padded or not; nullopt when it does not decode or its check fails. An
  // empty payload decodes to the empty text. The time field is not read.
  static std::optional<std::string> decode(std::string_view text, std::string_view key);

  // "=" removed, "/" -> "_", "+" -> "-".
  static std::string toTransport(std::string_view authcode);
};

}  // namespace sandbox
