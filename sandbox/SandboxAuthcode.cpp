/*
 * Enciphers a payload into text and back, with a keyed check that tells decode whether the result
 * is genuine. Both directions meet in deriveKeys: encodeWith gets the prefix as an argument,
 * decode reads it from the front of the text, and equal key and prefix give equal stream keys.
 * Since rc4 is its own inverse, one function serves both ways.
 */
#include "sandbox/SandboxAuthcode.h"

#include <array>
#include <cstdint>
#include <random>

#include "platform/core/Crypto.h"

namespace sandbox {

namespace {

constexpr std::string_view kPrefixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kPrefixLength = 4;
constexpr size_t kTimeFieldLength = 10;
constexpr size_t kCheckLength = 16;

struct Keys {
  std::string checkKey;
  std::string streamKey;
};

// The prefix enters the stream key only, so the check key stays the same for all texts made under
// one key.
Keys deriveKeys(std::string_view key, std::string_view prefix) {
  const std::string digest = platform::md5Hex(key);
  const std::string streamBase = platform::md5Hex(digest.substr(0, 16));
  Keys keys;
  keys.checkKey = platform::md5Hex(digest.substr(16, 16));
  keys.streamKey = streamBase + platform::md5Hex(streamBase + std::string(prefix));
  return keys;
}

std::string checkOf(std::string_view payload, const std::string& checkKey) {
  return platform::md5Hex(std::string(payload) + checkKey).substr(0, kCheckLength);
}

// The key must not be empty, because its index is taken modulo its size. The stream key passed
// here is two MD5 hex digests, 64 characters.
std::string rc4(std::string_view data, std::string_view key) {
  std::array<uint8_t, 256> s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  size_t j = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    j = (j + s[i] + static_cast<uint8_t>(key[i % key.size()])) % 256;
    std::swap(s[i], s[j]);
  }
  std::string out(data);
  size_t a = 0;
  size_t b = 0;
  for (auto& c : out) {
    a = (a + 1) % 256;
    b = (b + s[a]) % 256;
    std::swap(s[a], s[b]);
    c = static_cast<char>(static_cast<uint8_t>(c) ^ s[(s[a] + s[b]) % 256]);
  }
  return out;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Reads both alphabets, with or without "=" padding; nullopt when a
// character is foreign or the length cannot be a base64 text.
std::optional<std::string> base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Four characters carry three bytes; a single character left over holds 6 bits, less than one
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64Value(c);
    if (v < 0) return std::nullopt;
    // Bits already written out are left to fall off the top. For "QU" the values 16 and 20 give
    // 1044 with 12 bits; shifting right by 4 yields 65, the letter "A".
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string randomText(std::string_view alphabet, size_t count) {
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(alphabet[pick(generator)]);
  return out;
}

}  // namespace

std::string SandboxAuthcode::encode(std::string_view payload, std::string_view key) {
  return encodeWith(payload, key, randomText(kPrefixAlphabet, kPrefixLength),
                    randomText("0123456789", kTimeFieldLength));
}

std::string SandboxAuthcode::encodeWith(std::string_view payload, std::string_view key,
                                        std::string_view prefix, std::string_view timeField) {
  const Keys keys = deriveKeys(key, prefix);
  std::string block(timeField);
  block += checkOf(payload, keys.checkKey);
  block += payload;
  return std::string(prefix) + platform::base64Encode(rc4(block, keys.streamKey));
}

std::optional<std::string> SandboxAuthcode::decode(std::string_view text, std::string_view key) {
  if (text.size() < kPrefixLength) return std::nullopt;
  // The prefix stands unenciphered in front, so the stream key can be rebuilt before anything is
  // deciphered.
  const Keys keys = deriveKeys(key, text.substr(0, kPrefixLength));
  const auto enciphered = base64Decode(text.substr(kPrefixLength));
  if (!enciphered) return std::nullopt;
  const std::string block = rc4(*enciphered, keys.streamKey);
  // The shortest block is 10 + 16 = 26 bytes, which is an empty payload; the substr below would
  // throw on a shorter one.
  if (block.size() < kTimeFieldLength + kCheckLength) return std::nullopt;
  const std::string payload = block.substr(kTimeFieldLength + kCheckLength);
  // A wrong key gives a garbled block, and this comparison is what turns it into nullopt.
  if (block.compare(kTimeFieldLength, kCheckLength, checkOf(payload, keys.checkKey)) != 0) {
    return std::nullopt;
  }
  return payload;
}

std::string SandboxAuthcode::toTransport(std::string_view authcode) {
  std::string out;
  out.reserve(authcode.size());
  for (char c : authcode) {
    if (c == '=') continue;
    out.push_back(c == '/' ? '_' : (c == '+' ? '-' : c));
  }
  return out;
}

}  // namespace sandbox
