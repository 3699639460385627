#include "app/OpenStepString.h"

#include <cstdint>
#include <vector>

#include "platform/core/Json.h"

namespace shell {

namespace {

// The upper half of the NeXTSTEP character set (0x80-0xFF) in Unicode, from
// the Unicode Consortium's NEXTSTEP mapping; the lower half is ASCII. The
// last two codes are unassigned.
constexpr char16_t kNextStepUpperHalf[128] = {
    0x00A0, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C7,  // 0x80
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // 0x88
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D9,  // 0x90
    0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00B5, 0x00D7, 0x00F7,  // 0x98
    0x00A9, 0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192, 0x00A7,  // 0xA0
    0x00A4, 0x2019, 0x201C, 0x00AB, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xA8
    0x00AE, 0x2013, 0x2020, 0x2021, 0x00B7, 0x00A6, 0x00B6, 0x2022,  // 0xB0
    0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0x00AC, 0x00BF,  // 0xB8
    0x00B9, 0x02CB, 0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9,  // 0xC0
    0x00A8, 0x00B2, 0x02DA, 0x00B8, 0x00B3, 0x02DD, 0x02DB, 0x02C7,  // 0xC8
    0x2014, 0x00B1, 0x00BC, 0x00BD, 0x00BE, 0x00E0, 0x00E1, 0x00E2,  // 0xD0
    0x00E3, 0x00E4, 0x00E5, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,  // 0xD8
    0x00EC, 0x00C6, 0x00ED, 0x00AA, 0x00EE, 0x00EF, 0x00F0, 0x00F1,  // 0xE0
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00F2, 0x00F3, 0x00F4, 0x00F5,  // 0xE8
    0x00F6, 0x00E6, 0x00F9, 0x00FA, 0x00FB, 0x0131, 0x00FC, 0x00FD,  // 0xF0
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x00FF, 0xFFFD, 0xFFFD,  // 0xF8
};

constexpr char16_t kReplacementCharacter = 0xFFFD;

// Well-formed UTF-8 (checked beforehand) to code points.
std::vector<char32_t> codePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int length = 1;
    char32_t cp = lead;
    if (lead >= 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    }
    for (int k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<size_t>(length);
  }
  return out;
}

void appendUnits(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

std::string toUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) |
                                 static_cast<char32_t>(units[i + 1] - 0xDC00)));
      ++i;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      appendUtf8(out, kReplacementCharacter);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

bool isOctal(char32_t c) {
  return c >= '0' && c <= '7';
}

int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The escape whose first character (after the backslash) is at `at`;
// advances `at` past it and appends its UTF-16 units.
void readEscape(const std::vector<char32_t>& text, size_t& at, std::u16string& out) {
  const char32_t c = text[at++];
  if (isOctal(c)) {
    // At most three digits, so "\0005" is NUL and '5'. The byte wraps as
    // an unsigned char does: "\777" is 0xFF.
    unsigned value = c - '0';
    for (int more = 0; more < 2 && at < text.size() && isOctal(text[at]); ++more) {
      value = (value << 3) + (text[at++] - '0');
    }
    value &= 0xFF;
    out.push_back(value < 0x80 ? static_cast<char16_t>(value) : kNextStepUpperHalf[value - 0x80]);
    return;
  }
  switch (c) {
    case 'U': {
      unsigned value = 0;
      for (int digits = 0; digits < 4 && at < text.size() && hexValue(text[at]) >= 0; ++digits) {
        value = (value << 4) + static_cast<unsigned>(hexValue(text[at++]));
      }
      out.push_back(static_cast<char16_t>(value));
      return;
    }
    case 'a':
      out.push_back(u'\a');
      return;
    case 'b':
      out.push_back(u'\b');
      return;
    case 'f':
      out.push_back(u'\f');
      return;
    case 'n':
      out.push_back(u'\n');
      return;
    case 'r':
      out.push_back(u'\r');
      return;
    case 't':
      out.push_back(u'\t');
      return;
    case 'v':
      out.push_back(u'\v');
      return;
    default:
      // '"', '\\', a line feed and every other character stand for themselves.
      appendUnits(out, c);
      return;
  }
}

}  // namespace

std::optional<std::string> OpenStepString::readQuoted(std::string_view text) {
  if (!platform::isValidUtf8(text)) return std::nullopt;
  const std::vector<char32_t> chars = codePoints(text);
  if (chars.empty() || chars.front() != '"') return std::nullopt;
  std::u16string units;
  size_t at = 1;
  while (at < chars.size()) {
    const char32_t c = chars[at];
    if (c == '"') {
      // The closing quote must end the text: what follows it is not part
      // of one string.
      if (at + 1 != chars.size()) return std::nullopt;
      return toUtf8(units);
    }
    ++at;
    if (c == '\\') {
      if (at >= chars.size()) return std::nullopt;
      readEscape(chars, at, units);
    } else {
      appendUnits(units, c);
    }
  }
  return std::nullopt;  // never closed
}

}  // namespace shell
