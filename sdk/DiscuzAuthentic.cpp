/*
 * Turns a text into an authcode string and back. Encoding joins a time field, a 16-digit check and
 * the payload into one block, runs it through RC4 and puts a four-character prefix before the
 * base64 of the result. Decoding reads that prefix, rebuilds the same stream key and accepts the
 * block only when the check matches. Both directions share the key derivation, the block offsets
 * and the substring rules, so a change to one of these must suit both. At the authcode level,
 * missing input and failures come back as the empty text.
 */
#include "sdk/DiscuzAuthentic.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/core/Crypto.h"
#include "platform/core/Json.h"

namespace talvor {

namespace {

constexpr int32_t kBoxSize = 256;
// A plain block holds the time field in characters 0..9, the check in 10..25 and the payload from
// 26 on. The numbers depend on each other: 10 is the length of kDiscuzTimeField, and 10 + 16 = 26.
constexpr size_t kCheckOffset = 10;
constexpr size_t kCheckLength = 16;
constexpr size_t kPayloadOffset = 26;
constexpr int32_t kKeyPrefixLength = 4;
constexpr const char* kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// U+FFFD: stands for half of a surrogate pair that a cut splits, which UTF-8
// cannot hold.
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the leading run of ASCII bytes, eight at a time.
size_t asciiPrefix(const std::string& text) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // Copying the eight bytes avoids a read through a misaligned pointer.
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    // A top bit set in any of the eight bytes means a non-ASCII byte is among them. The byte loop
    // that follows finds its exact place, and also covers a tail shorter than eight.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

// Bytes of the UTF-8 sequence led by `lead`, and the UTF-16 units it makes.
// A byte that leads no sequence counts as one unit of one byte.
void sequenceShape(unsigned char lead, size_t remaining, size_t* bytes, int* units) {
  size_t n = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    n = 4;
  } else if (lead >= 0xE0) {
    // Bytes from 0xF8 up also land here, since the first test leaves them out, and they count as
    // single bytes.
    n = lead < 0xF0 ? 3 : 1;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  // A sequence cut short by the end of the text falls back to one byte, so a caller that advances
  // by this count stays within the text. The two bytes E4 B8 at the very end count as two units.
  if (n > remaining) n = 1;
  *bytes = n;
  *units = n == 4 ? 2 : 1;
}

// Bytes and units are equal in the ASCII prefix; after it, each sequence adds its own count. The
// letter "a", U+20AC and U+1F600 take 1 + 3 + 4 = 8 bytes but 1 + 1 + 2 = 4 units.
int64_t utf16Length(const std::string& text) {
  size_t i = asciiPrefix(text);
  int64_t units = static_cast<int64_t>(i);
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      ++units;
      continue;
    }
    size_t bytes;
    int u;
    sequenceShape(lead, text.size() - i, &bytes, &u);
    i += bytes;
    units += u;
  }
  return units;
}

// The UTF-8 bytes of UTF-16 units [from, to) of `text`; 0 <= from <= to.
std::string unitSlice(const std::string& text, int64_t from, int64_t to) {
  std::string out;
  if (from >= to) return out;
  int64_t pos = 0;
  size_t i = 0;
  // Skip to `from` quickly while the text is ASCII.
  while (i < text.size() && pos < from && static_cast<unsigned char>(text[i]) < 0x80) {
    ++i;
    ++pos;
  }
  const size_t begin_ascii = i;
  while (i < text.size() && pos < to && static_cast<unsigned char>(text[i]) < 0x80) {
    ++i;
    ++pos;
  }
  // If the skip loop met a non-ASCII byte before reaching `from`, pos is still too small and
  // nothing is copied yet; the general loop below carries on from there.
  if (pos >= from) out.append(text, begin_ascii, i - begin_ascii);
  while (i < text.size() && pos < to) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t bytes = 1;
    int units = 1;
    if (lead >= 0x80) sequenceShape(lead, text.size() - i, &bytes, &units);
    if (units == 1) {
      if (pos >= from) out.append(text, i, bytes);
    } else {
      // A four-byte character covers units pos and pos + 1. When it stands at unit 0, the range
      // [1, 3) holds only its second half, so the replacement character is written for that half
      // and copying goes on at unit 2.
      const bool first_in = pos >= from && pos < to;
      const bool second_in = pos + 1 >= from && pos + 1 < to;
      if (first_in && second_in) {
        out.append(text, i, bytes);
      } else if (first_in || second_in) {
        out.append(kReplacementCharacter);
      }
    }
    i += bytes;
    pos += units;
  }
  return out;
}

// -1: not in the alphabet; -2: "=".
const std::array<int8_t, 256>& base64Table() {
  // The language runs this initializer once, even when several threads arrive together.
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    t[static_cast<unsigned char>('=')] = -2;
    return t;
  }();
  return table;
}

// Decodes `size` characters at `chars`. `skip`: characters outside the
// alphabet are dropped; otherwise they make the decoding fail.
std::optional<std::vector<uint8_t>> decodeBase64(const char* chars, size_t size, bool skip) {
  const auto& table = base64Table();
  // Room for three bytes per whole group, and three more for a tail: 7 characters reserve 1 * 3 +
  // 3 = 6 bytes. The real length is set at the end.
  std::vector<uint8_t> out(size / 4 * 3 + 3);
  uint8_t* write = out.data();
  uint32_t group = 0;
  int filled = 0;
  size_t padding = 0;
  size_t i = 0;
  while (i < size) {
    // Four alphabet characters in a row: the common case, one group at once.
    if (filled == 0 && padding == 0 && i + 4 <= size) {
      const int8_t a = table[static_cast<unsigned char>(chars[i])];
      const int8_t b = table[static_cast<unsigned char>(chars[i + 1])];
      const int8_t c = table[static_cast<unsigned char>(chars[i + 2])];
      const int8_t d = table[static_cast<unsigned char>(chars[i + 3])];
      // Both table markers are negative, so the combined value is negative as soon as one of the
      // four characters is not a base64 digit.
      if ((a | b | c | d) >= 0) {
        // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
        const uint32_t g = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                           (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
        write[0] = static_cast<uint8_t>(g >> 16);
        write[1] = static_cast<uint8_t>(g >> 8);
        write[2] = static_cast<uint8_t>(g);
        write += 3;
        i += 4;
        continue;
      }
    }
    // One character at a time: inside an unfinished group, near the end, and around skipped
    // characters or padding. Once a group is complete and no "=" has been seen, the fast path can
    // take over again.
    const int8_t v = table[static_cast<unsigned char>(chars[i++])];
    if (v == -1) {
      if (skip) continue;
      return std::nullopt;
    }
    if (v == -2) {
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // "=" only at the end
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++filled == 4) {
      write[0] = static_cast<uint8_t>(group >> 16);
      write[1] = static_cast<uint8_t>(group >> 8);
      write[2] = static_cast<uint8_t>(group);
      write += 3;
      group = 0;
      filled = 0;
    }
  }
  // What is kept ("=" included) must come to whole groups, with at most two "=".
  if ((filled + padding) % 4 != 0 || padding > 2) return std::nullopt;
  // Three characters carry 18 bits. The shift places them as in a full group, and the lowest two
  // bits are dropped: "TWE=" gives the two bytes of "Ma".
  if (filled == 3) {
    group <<= 6;
    write[0] = static_cast<uint8_t>(group >> 16);
    write[1] = static_cast<uint8_t>(group >> 8);
    write += 2;
  } else if (filled == 2) {
    // Two characters carry 12 bits, of which the top eight make one byte. A single leftover
    // character was already refused, since it would need three "=" to fill its group.
    group <<= 12;
    write[0] = static_cast<uint8_t>(group >> 16);
    write += 1;
  }
  out.resize(static_cast<size_t>(write - out.data()));
  return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct KeyMaterial {
  std::string streamBase;
  std::string checkKey;
};

// Digits 0..15 and 16..31 of the key's digest are hashed separately, so the stream key and the
// check work from different texts.
KeyMaterial deriveKeys(const std::string& key) {
  const std::string digest = DiscuzAuthentic::md5(key);
  return {DiscuzAuthentic::md5(DiscuzAuthentic::cutString(digest, 0, 16)),
          DiscuzAuthentic::md5(DiscuzAuthentic::cutString(digest, 16, 16))};
}

// The RC4 key is 64 bytes long: the 32 digits of streamBase, then the 32 digits of a hash over
// streamBase and the prefix. The hex digits serve as characters, not as the binary value they
// spell.
std::vector<uint8_t> streamKey(const KeyMaterial& keys, const std::string& prefix) {
  return bytesOf(keys.streamBase + DiscuzAuthentic::md5(keys.streamBase + prefix));
}

std::string encode(const std::string& text, const std::string& key) {
  const KeyMaterial keys = deriveKeys(key);
  const std::string prefix = DiscuzAuthentic::randomString(kKeyPrefixLength);
  std::string block = kDiscuzTimeField;
  // The payload comes before checkKey in the hashed text; isValidAuthResult repeats this order, so
  // the two must change together.
  block += DiscuzAuthentic::cutString(DiscuzAuthentic::md5(text + keys.checkKey), 0,
                                      static_cast<int32_t>(kCheckLength));
  block += text;
  const auto cipher = DiscuzAuthentic::RC4(bytesOf(block), streamKey(keys, prefix));
  if (!cipher) return std::string();
  // The prefix stays outside the cipher because decode needs it to build the stream key.
  return prefix + DiscuzAuthentic::encodeBase64Data(*cipher);
}

std::string decode(const std::string& text, const std::string& key) {
  const KeyMaterial keys = deriveKeys(key);
  const std::vector<uint8_t> stream_key =
      streamKey(keys, DiscuzAuthentic::cutString(text, 0, kKeyPrefixLength));
  // The transport form drops the "=" padding; put back none, one, then two.
  static const char* const kPaddings[] = {"", "=", "=="};
  // The first padding whose result passes every test wins. A body of 7 characters fails without
  // padding, as 7 is not a multiple of four, and becomes a whole two groups with one "=".
  for (const char* padding : kPaddings) {
    const std::string body = DiscuzAuthentic::cutString(text + padding, kKeyPrefixLength);
    const auto data = DiscuzAuthentic::decodeBase64StringToData(body);
    if (!data) continue;
    const auto plain = DiscuzAuthentic::RC4(data, stream_key);
    if (!plain) continue;
    std::string block(plain->begin(), plain->end());
    // The offsets used next count characters, so the bytes must be valid UTF-8 first. A payload
    // that was not UTF-8 therefore does not come back.
    if (!platform::isValidUtf8(block)) continue;
    if (DiscuzAuthentic::isValidAuthResult(block, keys.checkKey))
      return DiscuzAuthentic::cutString(block, static_cast<int32_t>(kPayloadOffset));
  }
  return std::string();
}

}  // namespace

std::string DiscuzAuthentic::authcodeEncode(const std::optional<std::string>& text,
                                            const std::optional<std::string>& key) {
  return authcode(text, key, 0, 0);
}

// An empty payload that decodes correctly also gives the empty text, so that result alone does not
// tell a failure.
std::string DiscuzAuthentic::authcodeDecode(const std::optional<std::string>& text,
                                            const std::optional<std::string>& key) {
  return authcode(text, key, 1, 0);
}

std::string DiscuzAuthentic::authcode(const std::optional<std::string>& text,
                                      const std::optional<std::string>& key, uint64_t operation,
                                      int32_t /*expiry*/) {
  // Only a missing value stops here; a text or key that is present but empty is processed.
  if (!text || !key) return std::string();
  return operation == 1 ? decode(*text, *key) : encode(*text, *key);
}

bool DiscuzAuthentic::isValidAuthResult(const std::string& block, const std::string& checkKey) {
  // A block shorter than 26 characters yields fewer than 16 check digits, so it cannot equal the
  // expected ones. Exactly 26 characters means an empty payload.
  const std::string check =
      cutString(block, static_cast<int32_t>(kCheckOffset), static_cast<int32_t>(kCheckLength));
  const std::string expected =
      cutString(md5(cutString(block, static_cast<int32_t>(kPayloadOffset)) + checkKey), 0,
                static_cast<int32_t>(kCheckLength));
  return check == expected;
}

std::string DiscuzAuthentic::md5(const std::string& text) {
  return platform::md5Hex(text);
}

std::string DiscuzAuthentic::randomString(int32_t count) {
  std::string out;
  if (count <= 0) return out;
  std::srand(kDiscuzRandomSeed);
  out.reserve(static_cast<size_t>(count));
  // 36 is the length of kDiscuzRandomAlphabet, 26 letters and 10 digits, and has to follow it.
  for (int32_t i = 0; i < count; ++i) out.push_back(kDiscuzRandomAlphabet[std::rand() % 36]);
  return out;
}

// Rules, in order, for start s and length l:
//  1. s < 0: empty when l < 0 or s + l <= 0; otherwise the first s + l
//     characters (a negative start does not count from the end).
//  2. s >= 0, l < 0: the |l| characters that end just before s; the first s
//     characters when s - |l| < 0.
//  3. A range that starts beyond the end of the text gives the empty text.
//  4. The range is cut off at the end of the text.
std::string DiscuzAuthentic::cutString(const std::string& text, int32_t start, int32_t length) {
  // The sums below are made in 64 bits, so values near the int32_t limits do not overflow.
  const int64_t s = start;
  const int64_t l = length;
  int64_t from;
  int64_t to;
  if (s < 0) {
    // Start -2 and length 5 on "abcdef" give the range [0, 3), which is "abc".
    if (l < 0 || s + l <= 0) return std::string();
    from = 0;
    to = s + l;
  } else if (l < 0) {
    // Start 4 and length -3 on "abcdef" give the range [1, 4), which is "bcd"; start 2 and length
    // -5 are held at 0 and give "ab".
    from = s + l < 0 ? 0 : s + l;
    to = s;
  } else {
    from = s;
    to = s + l;
  }
  const size_t ascii = asciiPrefix(text);
  if (ascii == text.size()) {
    // Units and bytes coincide.
    const int64_t size = static_cast<int64_t>(ascii);
    if (from > size) return std::string();
    to = std::min(to, size);
    return from >= to ? std::string()
                      : text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  }
  const int64_t size = utf16Length(text);
  if (from > size) return std::string();
  return unitSlice(text, from, std::min(to, size));
}

std::string DiscuzAuthentic::cutString(const std::string& text, int32_t start) {
  const size_t ascii = asciiPrefix(text);
  const int64_t size = ascii == text.size() ? static_cast<int64_t>(ascii) : utf16Length(text);
  // A negative start falls under the first rule and shortens the text at its end: -2 on "abcdef"
  // leaves 6 - 2 = 4 characters, "abcd".
  return cutString(text, start, static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
}

std::vector<uint8_t> DiscuzAuthentic::getKey(const uint8_t* key, int32_t keyLength,
                                             int32_t boxSize) {
  // Entries are bytes, so more than 256 of them could not all be different.
  if (boxSize <= 0 || boxSize > kBoxSize) return {};
  std::vector<uint8_t> box(static_cast<size_t>(boxSize));
  for (int32_t i = 0; i < boxSize; ++i) box[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  const bool has_key = key != nullptr && keyLength > 0;
  int32_t j = 0;
  int32_t k_index = 0;  // i mod keyLength
  for (int32_t i = 0; i < boxSize; ++i) {
    const int32_t k = has_key ? toInt(key[k_index]) : 0;
    if (has_key && ++k_index == keyLength) k_index = 0;
    j = (j + toInt(box[static_cast<size_t>(i)]) + k) % boxSize;
    // Swapping only reorders the entries, so the box keeps each value from 0 to boxSize - 1
    // exactly once.
    std::swap(box[static_cast<size_t>(i)], box[static_cast<size_t>(j)]);
  }
  return box;
}

// The key stream is combined by XOR, so a second run with the same key restores the input; encode
// and decode both use this one operation.
std::optional<std::vector<uint8_t>> DiscuzAuthentic::RC4(const uint8_t* data, int32_t dataLength,
                                                         const uint8_t* key, int32_t keyLength) {
  // Data of no bytes is accepted, even as a null pointer, and gives an empty result. The key needs
  // at least one byte.
  if ((data == nullptr && dataLength != 0) || dataLength < 0 || key == nullptr || keyLength <= 0)
    return std::nullopt;
  const std::vector<uint8_t> schedule = getKey(key, keyLength, kBoxSize);
  std::array<uint8_t, kBoxSize> box;
  std::copy(schedule.begin(), schedule.end(), box.begin());
  std::vector<uint8_t> out(static_cast<size_t>(dataLength));
  // Byte indices wrap at 256 by themselves. The state bytes are held in
  // locals: stores through `out` (bytes) could alias `box` as far as the
  // compiler knows.
  uint8_t i = 0;
  uint8_t j = 0;
  uint8_t* write = out.data();
  for (int32_t n = 0; n < dataLength; ++n) {
    i = static_cast<uint8_t>(i + 1);
    const uint8_t si = box[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = box[j];
    box[i] = sj;
    box[j] = si;
    // The sum is an int, and the cast brings it back into the box: 200 + 100 = 300 becomes index
    // 44.
    write[n] = static_cast<uint8_t>(data[n] ^ box[static_cast<uint8_t>(si + sj)]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> DiscuzAuthentic::RC4(
    const std::optional<std::vector<uint8_t>>& data,
    const std::optional<std::vector<uint8_t>>& key) {
  if (!data || !key) return std::nullopt;
  // Lengths go on as int32_t, so larger ones are refused before the casts could change them.
  if (data->size() > static_cast<size_t>(INT32_MAX) || key->size() > static_cast<size_t>(INT32_MAX))
    return std::nullopt;
  // An empty vector may have a null data pointer. This byte supplies an address that is not read,
  // because the length is 0.
  static const uint8_t kNoBytes = 0;
  return RC4(data->empty() ? &kNoBytes : data->data(), static_cast<int32_t>(data->size()),
             key->data(), static_cast<int32_t>(key->size()));
}

int32_t DiscuzAuthentic::toInt(uint8_t byte) {
  return static_cast<int32_t>(byte);
}

std::string DiscuzAuthentic::encodeBase64Data(const std::vector<uint8_t>& data) {
  return platform::base64Encode(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<std::vector<uint8_t>> DiscuzAuthentic::decodeBase64StringToData(
    const std::string& text) {
  return decodeBase64(text.data(), text.size(), /*skip=*/true);
}

std::string DiscuzAuthentic::encodeBase64String(const std::string& text) {
  return platform::base64Encode(text);
}

std::vector<uint8_t> DiscuzAuthentic::encodeBase64StringToData(const std::string& text) {
  return bytesOf(platform::base64Encode(text));
}

// Valid base64 can carry any bytes, so the text check comes after decoding: "/w==" gives the byte
// 0xFF, which is not UTF-8, and the result is nullopt.
std::optional<std::string> DiscuzAuthentic::decodeBase64String(const std::string& text) {
  auto bytes = decodeBase64(text.data(), text.size(), /*skip=*/true);
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  if (!platform::isValidUtf8(out)) return std::nullopt;
  return out;
}

// Takes the form that encodeBase64StringToData returns, base64 characters held as bytes.
std::optional<std::string> DiscuzAuthentic::decodeBase64Data(const std::vector<uint8_t>& data) {
  auto bytes =
      decodeBase64(reinterpret_cast<const char*>(data.data()), data.size(), /*skip=*/false);
  if (!bytes) return std::nullopt;
  std::string out(bytes->begin(), bytes->end());
  if (!platform::isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace talvor
