// File: AuthcodeTarget.h
//
// Authcode texts arrive from the server (the login answer's user info) and
// are decoded later from the user defaults, so their decoders see outside
// bytes. Input layout: one byte N, then N % 32 bytes of a key text, then the
// text. For the app key and for that key text, the target checks:
//  - decoding the text (raw, and from the transport form) never fails in any
//    way but the empty text, gives valid UTF-8, and what it gives encodes and
//    decodes back to itself;
//  - encoding the text as a payload gives 4 + 4 * ceil((26 + n) / 3)
//    characters behind the one fixed key prefix; a UTF-8 payload decodes back
//    to itself (the empty payload to the empty text, by design), one that is
//    not UTF-8 decodes to the empty text; the transport form holds no "=",
//    "/" or "+" and decodes back the same way;
//  - the substring and base64 pieces keep UTF-8 and round-trip bytes.
#pragma once

#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/core/Json.h"
#include "sdk/DiscuzAuthentic.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXTools.h"

namespace talvor_fuzz {

class AuthcodeTarget {
 public:
  // Installs an environment (main thread) whose parameters hold kFuzzAppKey.
  AuthcodeTarget() : environment_(scratch_.path()) {
    talvor::StaticParamete::manager()->setAppKey(std::string(kFuzzAppKey));
    prefix_ = talvor::DiscuzAuthentic::randomString(4);
  }

  // Empty when every property held; otherwise what broke.
  std::string run(std::string_view input) {
    ByteReader reader(input);
    const std::string key = reader.text(31);
    const std::string text = reader.rest();
    for (const std::string& k : {std::string(kFuzzAppKey), key}) {
      if (auto failure = checkDecoding(text, k); !failure.empty()) return failure;
      if (auto failure = checkRoundTrip(text, k); !failure.empty()) return failure;
    }
    if (auto failure = checkTransportForm(text); !failure.empty()) return failure;
    return checkPieces(text);
  }

 private:
  using DA = talvor::DiscuzAuthentic;

  std::string checkDecoding(const std::string& text, const std::string& key) {
    const std::string decoded = DA::authcodeDecode(text, key);
    if (!platform::isValidUtf8(decoded)) return "authcodeDecode gave bytes that are not UTF-8";
    if (decoded.empty()) return {};
    const std::string again = DA::authcodeDecode(DA::authcodeEncode(decoded, key), key);
    if (again != decoded)
      return "decoded payload " + shown(decoded) + " does not survive encode+decode";
    return {};
  }

  std::string checkRoundTrip(const std::string& text, const std::string& key) {
    const std::string encoded = DA::authcodeEncode(text, key);
    const size_t expected = 4 + 4 * ((26 + text.size() + 2) / 3);
    if (encoded.size() != expected)
      return "authcodeEncode of " + std::to_string(text.size()) + " bytes gave " +
             std::to_string(encoded.size()) + " characters, not " + std::to_string(expected);
    if (encoded.compare(0, 4, prefix_) != 0) return "key prefix changed: " + shown(encoded, 8);
    const std::string decoded = DA::authcodeDecode(encoded, key);
    const std::string wanted = platform::isValidUtf8(text) ? text : std::string();
    if (decoded != wanted)
      return "round trip under key " + shown(key) + ": " + shown(text) + " came back as " +
             shown(decoded);
    return {};
  }

  std::string checkTransportForm(const std::string& text) {
    const std::string decoded = talvor::VXTools::decodeString(text);
    if (!platform::isValidUtf8(decoded)) return "decodeString gave bytes that are not UTF-8";
    if (!decoded.empty() &&
        talvor::VXTools::decodeString(talvor::VXTools::encodeString(decoded)) != decoded)
      return "decodeString result " + shown(decoded) + " does not survive the transport form";
    const std::string encoded = talvor::VXTools::encodeString(text);
    if (encoded.find_first_of("=/+") != std::string::npos)
      return "encodeString left \"=\", \"/\" or \"+\" in " + shown(encoded);
    const std::string back = talvor::VXTools::decodeString(encoded);
    const std::string wanted = platform::isValidUtf8(text) ? text : std::string();
    if (back != wanted)
      return "transport round trip: " + shown(text) + " came back as " + shown(back);
    return {};
  }

  std::string checkPieces(const std::string& text) {
    const bool utf8 = platform::isValidUtf8(text);
    const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), 1 << 20));
    const int32_t points[] = {-n - 1, -1, 0, 3, n / 2, n + 1};
    for (int32_t start : points) {
      for (int32_t length : points) {
        const std::string cut = DA::cutString(text, start, length);
        if (utf8 && !platform::isValidUtf8(cut))
          return "cutString(" + std::to_string(start) + ", " + std::to_string(length) +
                 ") of UTF-8 gave bytes that are not UTF-8";
        if (cut.size() > text.size() + 6) return "cutString grew the text";
      }
      if (utf8 && !platform::isValidUtf8(DA::cutString(text, start)))
        return "cutString(" + std::to_string(start) + ") of UTF-8 gave bytes that are not UTF-8";
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const std::string base64 = DA::encodeBase64Data(bytes);
    if (DA::decodeBase64StringToData(base64) != std::optional<std::vector<uint8_t>>(bytes))
      return "base64 did not round-trip " + std::to_string(bytes.size()) + " bytes";
    const auto strict = DA::decodeBase64Data(DA::encodeBase64StringToData(text));
    if (utf8 ? strict != std::optional<std::string>(text) : strict.has_value())
      return "strict base64 text decoding disagrees with the text's UTF-8 validity";
    const auto lenient = DA::decodeBase64String(text);
    if (lenient && !platform::isValidUtf8(*lenient)) return "decodeBase64String gave non-UTF-8";
    if (const auto data = DA::decodeBase64StringToData(text); data && lenient) {
      if (std::string(data->begin(), data->end()) != *lenient)
        return "the two lenient base64 decoders disagree";
    }
    return {};
  }

  ScratchFolder scratch_;
  FuzzEnvironment environment_;
  std::string prefix_;
};

}  // namespace talvor_fuzz
