/*
 * Tests the authcode text encoding from three sides: fixed vectors read from a JSON file, freshly
 * drawn codes, and damaged codes that must be refused. encodeWith takes the prefix and time field
 * as arguments and so gives repeatable output, while encode draws them itself. decode reverses
 * both, also after toTransport has rewritten the code, and returns an empty optional on a wrong
 * key or an altered body.
 */
#include "sandbox/SandboxAuthcode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/core/Json.h"
#include "platform/core/TextForm.h"
#include "tests/support/TestEnvironment.h"

namespace {

using sandbox::SandboxAuthcode;

// A missing file, unreadable JSON and an absent "vectors" member all end as an empty array, which
// the test asserts against, so it cannot pass by looping over nothing.
platform::Json authcodeVectors() {
  std::ifstream in(talvor_test::vectorsDirectory() / "authcode.json");
  std::stringstream text;
  text << in.rdbuf();
  auto read = platform::readJson(text.str());
  const platform::Json* list = read.value ? platform::member(*read.value, "vectors") : nullptr;
  return list ? *list : platform::Json::array();
}

// An absent or non-text member reads as an empty string, so a vector may leave out a field that is
// meant to be empty.
std::string text(const platform::Json& v, const char* key) {
  return platform::stringMember(v, key).value_or(std::string());
}

TEST(SandboxAuthcodeTest, EncodesAndDecodesEveryFixedVector) {
  const platform::Json vectors = authcodeVectors();
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    SCOPED_TRACE(text(v, "name"));
    const std::string key = text(v, "key");
    const std::string plain = text(v, "plain");
    const std::string authcode =
        SandboxAuthcode::encodeWith(plain, key, text(v, "prefix"), text(v, "time_field"));
    EXPECT_EQ(authcode, text(v, "authcode"));
    EXPECT_EQ(SandboxAuthcode::toTransport(authcode), text(v, "transport"));

    EXPECT_EQ(SandboxAuthcode::decode(text(v, "transport"), key), plain);
    EXPECT_EQ(SandboxAuthcode::decode(text(v, "authcode"), key), plain);
    // One extra character in the key must lead to a refusal and not to wrong plain text.
    EXPECT_EQ(SandboxAuthcode::decode(text(v, "transport"), key + "x"), std::nullopt);
  }
}

TEST(SandboxAuthcodeTest, DrawsAFreshPrefixAndTimeFieldLikeAnIndependentEncoder) {
  const std::string payload = "{\"uid\":\"42\",\"uname\":\"player_42\"}";
  const std::string key = "ry8C7CYiNX79xKE";
  const std::string a = SandboxAuthcode::encode(payload, key);
  const std::string b = SandboxAuthcode::encode(payload, key);
  EXPECT_NE(a, b);
  for (const auto& code : {a, b}) {
    // Four lower-case letters or digits form the prefix; the rest is Base64 with optional padding.
    EXPECT_TRUE(std::regex_search(code, std::regex("^[a-z0-9]{4}[A-Za-z0-9+/]+=*$"))) << code;
    EXPECT_EQ(SandboxAuthcode::decode(code, key), payload);
  }
  // One in 10^10 draws is "0000000000"; a fixed time field would make every
  // text with the same prefix equal, so equal prefixes must still differ.
  for (int i = 0; i < 50; ++i) {
    const std::string c = SandboxAuthcode::encode(payload, key);
    // Reuses the prefix drawn for c, the first four characters, so the time field is the only
    // input that can make the two codes differ.
    const std::string d = SandboxAuthcode::encodeWith(payload, key, c.substr(0, 4), "0000000000");
    EXPECT_NE(c, d);
  }
}

TEST(SandboxAuthcodeTest, RefusesWhatDoesNotDecode) {
  const std::string key = "PFq5IEYekDBxDyY";
  const std::string good = SandboxAuthcode::toTransport(SandboxAuthcode::encode("hello", key));
  // Characters near the end carry the payload, those just after the prefix
  // the time field, which is not checked.
  std::string altered = good;
  const size_t late = good.size() - 3;
  // Picks a letter that differs from the present one, so the code is really changed even when it
  // already holds an 'A'.
  altered[late] = altered[late] == 'A' ? 'B' : 'A';
  std::string timeAltered = good;
  // Index 5 is the second character after the four-character prefix, so this change touches only
  // the time field and the text must still decode.
  timeAltered[5] = timeAltered[5] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"shorter than the prefix", "abc"},
      {"prefix only", good.substr(0, 4)},
      {"foreign character", good.substr(0, 8) + "*" + good.substr(9)},
      {"altered body", altered},
      {"a character appended", good + "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SandboxAuthcode::decode(c.text, key), std::nullopt);
  }
  EXPECT_EQ(SandboxAuthcode::decode(good, key), "hello");
  EXPECT_EQ(SandboxAuthcode::decode(timeAltered, key), "hello");
}

}  // namespace
