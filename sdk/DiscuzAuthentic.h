// File: DiscuzAuthentic.h
//
// The authcode cipher: keys derived by MD5 from a key text, an RC4 stream
// keyed from that and a 4-character key prefix, a 16-digit check and base64.
// Also the substring, MD5, random-text, RC4 and base64 pieces it is built
// from. Class operations only, no state; no operation throws or logs.
//
//   std::string code = talvor::DiscuzAuthentic::authcodeEncode(text, key);
//   std::string back = talvor::DiscuzAuthentic::authcodeDecode(code, key);  // == *text
//
// Positions and lengths in texts count UTF-16 code units, as the other side
// of the wire does; texts are held as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvor {

// The alphabet of key prefixes.
inline constexpr const char* kDiscuzRandomAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// What the encoder always writes in the time field of a plain block.
inline constexpr const char* kDiscuzTimeField = "0000000000";
// The one fixed seed of the key-prefix generator: every authcode text this
// system makes starts with the same four characters.
inline constexpr unsigned kDiscuzRandomSeed = 20181112u;

class DiscuzAuthentic {
 public:
  DiscuzAuthentic() = delete;

  // authcode(text, key, 0, 0): the authcode text; empty when either is missing.
  static std::string authcodeEncode(const std::optional<std::string>& text,
                                    const std::optional<std::string>& key);
  // authcode(text, key, 1, 0): the payload; empty on every failure.
  static std::string authcodeDecode(const std::optional<std::string>& text,
                                    const std::optional<std::string>& key);
  // operation 1 decodes, every other value encodes; `expiry` has no effect.
  static std::string authcode(const std::optional<std::string>& text,
                              const std::optional<std::string>& key, uint64_t operation,
                              int32_t expiry);
  // True when characters 10..25 of `block` equal the first 16 digits of the
  // hex MD5 of (block from character 26 on + checkKey). Exact, case-sensitive.
  static bool isValidAuthResult(const std::string& block, const std::string& checkKey);
  // 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes.
  static std::string md5(const std::string& text);
  // `count` characters of kDiscuzRandomAlphabet from srand(kDiscuzRandomSeed)
  // and rand(); the empty text for a count of 0 or less. Touches the
  // process-wide C generator.
  static std::string randomString(int32_t count);
  // The substring that the cipher's rules select (see the .cpp).
  static std::string cutString(const std::string& text, int32_t start, int32_t length);
  // cutString(text, start, length of text): from `start` to the end.
  static std::string cutString(const std::string& text, int32_t start);

  // The RC4 state after the key schedule: `boxSize` bytes (1..256; anything
  // else gives an empty buffer). Without key bytes every key byte counts as 0.
  static std::vector<uint8_t> getKey(const uint8_t* key, int32_t keyLength, int32_t boxSize);
  // `data` combined with the RC4 key stream of `key`; nullopt when either is
  // missing (null, a negative length, or a key of no bytes).
  static std::optional<std::vector<uint8_t>> RC4(const uint8_t* data, int32_t dataLength,
                                                 const uint8_t* key, int32_t keyLength);
  static std::optional<std::vector<uint8_t>> RC4(const std::optional<std::vector<uint8_t>>& data,
                                                 const std::optional<std::vector<uint8_t>>& key);
  static int32_t toInt(uint8_t byte);

  // Base64: standard alphabet, "=" padding, no line breaks. A decoding gives
  // nothing when the characters it keeps ("=" included) are not whole groups
  // of four, or "=" stands anywhere but at the end; the text decoders also
  // when the bytes are not UTF-8.
  static std::string encodeBase64Data(const std::vector<uint8_t>& data);
  // Characters outside the alphabet are skipped.
  static std::optional<std::vector<uint8_t>> decodeBase64StringToData(const std::string& text);
  static std::string encodeBase64String(const std::string& text);
  // The base64 text of the text's bytes, as ASCII bytes.
  static std::vector<uint8_t> encodeBase64StringToData(const std::string& text);
  // Characters outside the alphabet are skipped.
  static std::optional<std::string> decodeBase64String(const std::string& text);
  // Strict: any character outside the alphabet, line breaks included, fails.
  static std::optional<std::string> decodeBase64Data(const std::vector<uint8_t>& data);
};

}  // namespace talvor
