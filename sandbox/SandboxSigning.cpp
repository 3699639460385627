#include "sandbox/SandboxSigning.h"

#include <algorithm>
#include <cstdint>

#include "platform/core/Crypto.h"

namespace sandbox {

namespace {

constexpr const char* kSignKey = "sign";

// Decodes UTF-8 into code points. A byte that does not start a well-formed
// sequence stands for itself above the Unicode range, so malformed keys
// still order consistently.
std::vector<uint32_t> codePoints(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t cp = 0;
    if (b0 < 0x80) {
      length = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4;
      cp = b0 & 0x07;
    }
    bool ok = length > 0 && i + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && length > 1) {
      static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(0x110000u + b0);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// The position of a code point in UTF-16 code-unit order: characters beyond
// the BMP are written as surrogates, which sort below U+E000.
uint64_t utf16Rank(uint32_t cp) {
  if (cp < 0xD800) return cp;
  if (cp >= 0x10000) return 0xD800ull + (cp - 0x10000);
  return cp + 0x100000ull;
}

// Width- and case-folding: full-width ASCII forms and the ideographic space
// become their half-width forms; ASCII letters become lower case.
uint32_t fold(uint32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  if (cp == 0x3000) cp = 0x20;
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  return cp;
}

bool isDigit(uint32_t cp) {
  return cp >= '0' && cp <= '9';
}

// Compares two runs of decimal digits by numeric value; leading zeros do
// not count, so "09" and "9" compare equal here.
int compareNumeric(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t as = 0;
  while (as + 1 < a.size() && a[as] == '0') ++as;
  size_t bs = 0;
  while (bs + 1 < b.size() && b[bs] == '0') ++bs;
  const size_t alen = a.size() - as;
  const size_t blen = b.size() - bs;
  if (alen != blen) return alen < blen ? -1 : 1;
  for (size_t k = 0; k < alen; ++k) {
    if (a[as + k] != b[bs + k]) return a[as + k] < b[bs + k] ? -1 : 1;
  }
  return 0;
}

int primaryCompare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t ca = fold(a[i]);
    const uint32_t cb = fold(b[j]);
    if (isDigit(ca) && isDigit(cb)) {
      std::vector<uint32_t> fa;
      // Digit runs may mix half- and full-width digits; compare them folded.
      size_t ia = i;
      while (ia < a.size() && isDigit(fold(a[ia]))) fa.push_back(fold(a[ia++]));
      std::vector<uint32_t> fb;
      size_t jb = j;
      while (jb < b.size() && isDigit(fold(b[jb]))) fb.push_back(fold(b[jb++]));
      const int c = compareNumeric(fa, fb);
      if (c != 0) return c;
      i = ia;
      j = jb;
      continue;
    }
    if (ca != cb) return utf16Rank(ca) < utf16Rank(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int plainCompare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return utf16Rank(a[k]) < utf16Rank(b[k]) ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace

int SandboxSigning::compareKeys(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const auto ca = codePoints(a);
  const auto cb = codePoints(b);
  if (const int c = primaryCompare(ca, cb); c != 0) return c;
  if (const int c = plainCompare(ca, cb); c != 0) return c;
  // Only reachable for distinct byte strings that decode alike, which the
  // decoder above never produces; keep the order total anyway.
  return a < b ? -1 : 1;
}

std::vector<std::string> SandboxSigning::signingOrder(const SandboxFields& fields) {
  std::vector<std::string> keys;
  keys.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    if (key != kSignKey) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end(),
            [](const std::string& x, const std::string& y) { return compareKeys(x, y) < 0; });
  return keys;
}

std::string SandboxSigning::signingText(const SandboxFields& fields, std::string_view appKey) {
  std::string text;
  for (const auto& key : signingOrder(fields)) {
    text += key;
    text += '=';
    text += fields.at(key);
    text += '&';
  }
  text += appKey;
  return text;
}

std::string SandboxSigning::signature(const SandboxFields& fields, std::string_view appKey) {
  return platform::md5Hex(signingText(fields, appKey));
}

bool SandboxSigning::verify(const SandboxFields& fields, std::string_view appKey) {
  const auto it = fields.find(kSignKey);
  return it != fields.end() && it->second == signature(fields, appKey);
}

}  // namespace sandbox
