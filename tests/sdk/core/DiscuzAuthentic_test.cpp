/*
 * Checks the authcode text coding, where a four-character prefix is followed by Base64 over 26 + n
 * bytes for a payload of n bytes: ten of time field, sixteen of check field, then the payload.
 * Stored vectors and round trips cover the whole path, and the later tests take its parts in turn:
 * cutting by position, the seeded prefix, RC4, the Base64 modes and the check field. A failure
 * shows as an empty text from the authcode calls but as a missing optional from RC4 and the Base64
 * decoders. The transport form is decoded through VXTools, which takes its key from the shared
 * parameter set, so that key has to be set before the call.
 */
#include "sdk/DiscuzAuthentic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/core/Json.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXTools.h"
#include "tests/sdk/core/SdkCoreFixture.h"

namespace {

using talvor::DiscuzAuthentic;

std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string text(const std::vector<uint8_t>& data) {
  return std::string(data.begin(), data.end());
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A file that cannot
// be read or parsed is reported here and gives an empty object, so the caller still runs and finds
// no vectors.
platform::Json readVectors(const std::string& name) {
  std::ifstream in(talvor_test::vectorsDirectory() / name);
  std::stringstream content;
  content << in.rdbuf();
  auto read = platform::readJson(content.str());
  EXPECT_TRUE(read.value) << name << ": " << read.error;
  return read.value ? *read.value : platform::Json::object();
}

class DiscuzAuthenticTest : public sdkcore_test::SdkCoreTest {};

TEST_F(DiscuzAuthenticTest, VectorsDecodeFromAuthcodeAndTransportForm) {
  const platform::Json vectors = readVectors("authcode.json")["vectors"];
  // Without this stop an absent or empty list would let the loop pass without checking anything.
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const std::string key = v["key"];
    const std::string plain = v["plain"];
    EXPECT_EQ(DiscuzAuthentic::authcodeDecode(v["authcode"].get<std::string>(), key), plain);
    // decodeString has no key argument; it works with the app key of the shared parameter set, so
    // the key changes with each vector.
    talvor::StaticParamete::manager()->setAppKey(key);
    EXPECT_EQ(talvor::VXTools::decodeString(v["transport"]), plain);
  }
}

TEST_F(DiscuzAuthenticTest, TransportFormIsNotBase64ForTheDecoder) {
  // "-" and "_" are skipped, not translated: only decodeString undoes them.
  const platform::Json vectors = readVectors("authcode.json")["vectors"];
  for (const auto& v : vectors) {
    const std::string transport = v["transport"];
    // A vector with neither character reads the same in both alphabets and would decode, so it
    // cannot show the difference.
    if (transport.find_first_of("-_") == std::string::npos) continue;
    SCOPED_TRACE(v["name"].get<std::string>());
    // Skipping a character shifts the bits of those after it by six, so the decrypted text no
    // longer matches its check field.
    EXPECT_EQ(DiscuzAuthentic::authcodeDecode(transport, v["key"].get<std::string>()), "");
  }
}

TEST_F(DiscuzAuthenticTest, EncodingRoundTripsAndIsRepeatable) {
  const std::string key = "PFq5IEYekDBxDyY";
  const std::string kilobyte(1024, 'x');
  const struct {
    const char* name;
    std::string plain;
  } cases[] = {
      {"ascii", "hello world"},
      {"json", "{\n  \"uname\" : \"p\\/1\",\n  \"uid\" : 7\n}"},
      {"chinese", "中文用户名：测试玩家"},
      {"kilobyte", kilobyte},
      {"symbols", "a+b/c=d&e"},
  };
  // Holds the prefix of the first case so that the later cases can be compared with it; the prefix
  // depends on neither the payload nor the call count.
  std::optional<std::string> prefix;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = DiscuzAuthentic::authcodeEncode(c.plain, key);
    EXPECT_EQ(code, DiscuzAuthentic::authcodeEncode(c.plain, key));
    const size_t n = c.plain.size();
    // The + 2 rounds the division up to whole Base64 groups. For "hello world" n is 11, so 37
    // bytes need (37 + 2) / 3 = 13 groups, and the code has 4 + 52 = 56 characters.
    EXPECT_EQ(code.size(), 4 + 4 * ((26 + n + 2) / 3));
    EXPECT_EQ(code.substr(0, 4).find_first_not_of(talvor::kDiscuzRandomAlphabet),
              std::string::npos);
    if (!prefix) prefix = code.substr(0, 4);
    EXPECT_EQ(code.substr(0, 4), *prefix);
    EXPECT_EQ(DiscuzAuthentic::authcodeDecode(code, key), c.plain);
    // The padding that the transport form drops is put back by the decoder.
    std::string stripped = code;
    // The kilobyte case has nothing to strip, since 26 + 1024 = 1050 bytes fill exactly 350
    // groups. The ascii case, with 37 bytes, loses two signs.
    stripped.erase(std::remove(stripped.begin(), stripped.end(), '='), stripped.end());
    EXPECT_EQ(DiscuzAuthentic::authcodeDecode(stripped, key), c.plain);
    // Characters outside the alphabet are skipped.
    std::string broken = code;
    // Position 10 lies past the four prefix characters, so the line break lands inside the Base64
    // body.
    broken.insert(10, "\r\n");
    EXPECT_EQ(DiscuzAuthentic::authcodeDecode(broken, key), c.plain);
    // The two keys differ in their last character alone, which is enough to make the check fail.
    EXPECT_EQ(DiscuzAuthentic::authcodeDecode(code, std::string("PFq5IEYekDBxDyZ")), "");
  }
}

TEST_F(DiscuzAuthenticTest, EmptyPayloadAndFailuresGiveTheEmptyText) {
  const std::string key = "xzvlGtFfw9msaeE";
  const std::string empty = DiscuzAuthentic::authcodeEncode(std::string(), key);
  // With no payload the 26 header bytes still take 9 groups: 4 + 36 = 40. The decoder's empty text
  // is therefore the same for a valid empty payload and for a failure, and callers cannot tell
  // them apart.
  EXPECT_EQ(empty.size(), 40u);
  EXPECT_EQ(DiscuzAuthentic::authcodeDecode(empty, key), "");

  EXPECT_EQ(DiscuzAuthentic::authcodeEncode(std::nullopt, key), "");
  EXPECT_EQ(DiscuzAuthentic::authcodeEncode(std::string("x"), std::nullopt), "");
  EXPECT_EQ(DiscuzAuthentic::authcodeDecode(std::nullopt, key), "");
  EXPECT_EQ(DiscuzAuthentic::authcodeDecode(empty, std::nullopt), "");
  // Three characters are shorter than the prefix, and four are a prefix with no body behind it.
  // Both must end quietly rather than read past the text.
  EXPECT_EQ(DiscuzAuthentic::authcodeDecode(std::string("abc"), key), "");
  EXPECT_EQ(DiscuzAuthentic::authcodeDecode(std::string("abcd"), key), "");

  // One altered body character fails the check.
  std::string code = DiscuzAuthentic::authcodeEncode(std::string("hello world"), key);
  code[8] = code[8] == 'A' ? 'B' : 'A';
  EXPECT_EQ(DiscuzAuthentic::authcodeDecode(code, key), "");
  // Any operation but 1 encodes.
  EXPECT_EQ(DiscuzAuthentic::authcode(std::string("hi"), key, 7, 99),
            DiscuzAuthentic::authcodeEncode(std::string("hi"), key));
}

// Covers the substring rules for odd positions. A negative length moves the start back, as in
// start 4 and length -2, which reads two units from position 2. A negative start shortens the
// piece instead, as in start -2 and length 5, which leaves the first 3 units.
TEST_F(DiscuzAuthenticTest, CutStringRules) {
  const struct {
    const char* text;
    int32_t start;
    int32_t length;
    const char* expected;
  } cases[] = {
      {"abcdef", 6, 2, ""},        // start at the end
      {"abcdef", 2, 100, "cdef"},  // length past the end
      {"abcdef", -2, 5, "abc"},    // negative start: the first s + l
      {"abcdef", -2, 2, ""},       // s + l = 0
      {"abcdef", -2, -1, ""},      // both negative
      {"abcdef", 4, -2, "cd"},     // the |l| before s
      {"abcdef", 2, -5, "ab"},     // s - |l| < 0: the first s
      {"abcdef", 10, -2, ""},      // range starts beyond the end
      {"abcdef", 7, 1, ""},        // start beyond the end
      {"abcdef", 0, 0, ""},
      {"中文ab", 1, 2, "文a"},  // UTF-16 units, not bytes
      {"a😀b", 1, 2, "😀"},       // a pair is two units
      {"a😀b", 2, 2,
       "\xEF\xBF\xBD"
       "b"},  // half a pair cannot be UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + " " +
                 std::to_string(c.length));
    EXPECT_EQ(DiscuzAuthentic::cutString(c.text, c.start, c.length), c.expected);
  }
  EXPECT_EQ(DiscuzAuthentic::cutString("abcdef", 3), "def");
  // The form without a length behaves as if the length were the whole text: -1 + 6 leaves the
  // first five units.
  EXPECT_EQ(DiscuzAuthentic::cutString("abcdef", -1), "abcde");
  EXPECT_EQ(DiscuzAuthentic::cutString("abcdef", 6), "");
  EXPECT_EQ(DiscuzAuthentic::cutString("中文ab", 2), "ab");
}

// The prefix must repeat between calls, so the generator starts again from the same point on each
// call. That is why reseeding the C library's generator changes nothing and why the ten-character
// text begins with the four-character one.
TEST_F(DiscuzAuthenticTest, RandomStringIsFixedBySeed) {
  EXPECT_EQ(DiscuzAuthentic::randomString(0), "");
  EXPECT_EQ(DiscuzAuthentic::randomString(-3), "");
  const std::string four = DiscuzAuthentic::randomString(4);
  EXPECT_EQ(four.size(), 4u);
  std::srand(12345);  // whatever the generator did before
  EXPECT_EQ(DiscuzAuthentic::randomString(4), four);
  const std::string ten = DiscuzAuthentic::randomString(10);
  EXPECT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten.substr(0, 4), four);
  EXPECT_EQ(ten.find_first_not_of(talvor::kDiscuzRandomAlphabet), std::string::npos);
}

TEST_F(DiscuzAuthenticTest, RC4MatchesKnownStreamsAndKeySchedule) {
  const struct {
    const char* key;
    const char* plain;
    std::vector<uint8_t> cipher;
  } cases[] = {
      {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
      {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
      {"Secret",
       "Attack at dawn",
       {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto cipher = DiscuzAuthentic::RC4(bytes(c.plain), bytes(c.key));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(*cipher, c.cipher);
    // RC4 is its own inverse: XOR with the same key stream restores the plain bytes.
    EXPECT_EQ(DiscuzAuthentic::RC4(cipher, bytes(c.key)), bytes(c.plain));
  }
  // A missing input gives a missing result, while empty data gives an empty result that is
  // present.
  EXPECT_FALSE(DiscuzAuthentic::RC4(std::nullopt, bytes("k")));
  EXPECT_FALSE(DiscuzAuthentic::RC4(bytes("data"), std::nullopt));
  EXPECT_EQ(DiscuzAuthentic::RC4(std::vector<uint8_t>{}, bytes("k")), std::vector<uint8_t>{});

  const std::vector<uint8_t> key = {0xFF, 0x80, 0x01};  // bytes above 127 count unsigned
  std::vector<uint8_t> box = DiscuzAuthentic::getKey(key.data(), 3, 256);
  ASSERT_EQ(box.size(), 256u);
  std::vector<uint8_t> sorted = box;
  std::sort(sorted.begin(), sorted.end());
  // Key scheduling only swaps entries, so the sorted box must hold each value from 0 to 255 once.
  // A signed reading of 0xFF or 0x80 would give negative indexes.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
  EXPECT_EQ(DiscuzAuthentic::toInt(0xFF), 255);
}

// Compares two decoders on the same input: one drops characters outside the alphabet before it
// counts groups, the other refuses them. Neither adds missing padding, so "aGVsbG8" fails here
// although authcodeDecode accepts a body without its signs.
TEST_F(DiscuzAuthenticTest, Base64DecodingModes) {
  using Bytes = std::optional<std::vector<uint8_t>>;
  const struct {
    const char* input;
    Bytes skipping;
    std::optional<std::string> strict;
  } cases[] = {
      {"aGVsbG8=", bytes("hello"), "hello"},
      {"aGVs\nbG8=", bytes("hello"), std::nullopt},  // line break: skipped / fails
      {"aGVs-bG8_=", bytes("hello"), std::nullopt},  // URL-safe characters are not base64
      {"aGVsbG8", std::nullopt, std::nullopt},       // not whole groups
      {"aGVsbG8==", std::nullopt, std::nullopt},
      {"aG=sbG8=", std::nullopt, std::nullopt},  // "=" only at the end
      {"aGVsbA===", std::nullopt, std::nullopt},
      {"", std::vector<uint8_t>{}, ""},
      {"/w==", std::vector<uint8_t>{0xFF}, std::nullopt},  // not UTF-8 as text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DiscuzAuthentic::decodeBase64StringToData(c.input), c.skipping);
    EXPECT_EQ(DiscuzAuthentic::decodeBase64Data(bytes(c.input)), c.strict);
    std::optional<std::string> skippedText;
    // The text form has one more way to fail than the byte form: "/w==" decodes to the byte 0xFF,
    // which is no valid UTF-8.
    if (c.skipping && platform::isValidUtf8(text(*c.skipping))) skippedText = text(*c.skipping);
    EXPECT_EQ(DiscuzAuthentic::decodeBase64String(c.input), skippedText);
  }
  EXPECT_EQ(DiscuzAuthentic::encodeBase64String("hello"), "aGVsbG8=");
  EXPECT_EQ(DiscuzAuthentic::encodeBase64StringToData("ab"), bytes("YWI="));
  // The bits 11111011 11111111 split into 62, 63 and 60, which gives both symbols of the standard
  // alphabet and one padding sign.
  EXPECT_EQ(DiscuzAuthentic::encodeBase64Data({0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(DiscuzAuthentic::encodeBase64Data({}), "");
}

TEST_F(DiscuzAuthenticTest, CheckFieldIsExactAndCaseSensitive) {
  const std::string checkKey = DiscuzAuthentic::md5("check");
  const std::string payload = "payload";
  // The check field is the first 16 hex digits of the MD5 of payload and check key, placed after
  // the ten time characters.
  const std::string check = DiscuzAuthentic::md5(payload + checkKey).substr(0, 16);
  std::string upper = check;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(DiscuzAuthentic::isValidAuthResult("9999999999" + check + payload, checkKey));
  // The time field here has ten characters but thirty bytes, so the offsets must count characters
  // for the check to be found.
  EXPECT_TRUE(
      DiscuzAuthentic::isValidAuthResult("时间字段时间字段时间" + check + payload, checkKey));
  // A check made of digits alone has no upper-case form that differs, and would rightly be
  // accepted.
  if (upper != check) {
    EXPECT_FALSE(DiscuzAuthentic::isValidAuthResult("0000000000" + upper + payload, checkKey));
  }
  // Ten time characters and fifteen check digits make 25, one short of the full header.
  EXPECT_FALSE(DiscuzAuthentic::isValidAuthResult("0000000000" + check.substr(0, 15), checkKey));
  EXPECT_EQ(DiscuzAuthentic::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
