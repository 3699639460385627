// File: Crypto.h
//
// MD5 and base64 encoding (OpenSSL libcrypto). Decoding modes belong to
// their callers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The 16-byte MD5 digest (RFC 1321) of `bytes`.
std::array<uint8_t, 16> md5Digest(std::string_view bytes);
// The 32 lower-case hexadecimal digits of the MD5 digest of `bytes`.
std::string md5Hex(std::string_view bytes);
// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace platform
