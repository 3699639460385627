#include "sandbox/SandboxSigning.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/core/Crypto.h"
#include "platform/core/Json.h"
#include "platform/core/TextForm.h"
#include "tests/support/TestEnvironment.h"

namespace {

using sandbox::SandboxFields;
using sandbox::SandboxSigning;

platform::Json loadVectors(const char* name) {
  std::ifstream in(talvor_test::vectorsDirectory() / name);
  std::stringstream text;
  text << in.rdbuf();
  auto read = platform::readJson(text.str());
  return read.value ? *read.value : platform::Json();
}

// The fields as they arrive on the wire: every value in its text form.
SandboxFields wireFields(const platform::Json& params) {
  SandboxFields fields;
  for (auto it = params.begin(); it != params.end(); ++it) {
    fields[it.key()] = platform::textForm(it.value());
  }
  return fields;
}

TEST(SandboxSigningTest, MatchesEveryFixedVector) {
  const platform::Json vectors = loadVectors("sign.json");
  const platform::Json* list = platform::member(vectors, "vectors");
  ASSERT_TRUE(list && list->is_array() && !list->empty());
  for (const auto& v : *list) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const std::string appKey = v["app_key"].get<std::string>();
    SandboxFields fields = wireFields(v["params"]);

    std::vector<std::string> order;
    for (const auto& k : v["signing_order"]) order.push_back(k.get<std::string>());
    EXPECT_EQ(SandboxSigning::signingOrder(fields), order);
    EXPECT_EQ(SandboxSigning::signingText(fields, appKey), v["signing_text"].get<std::string>());

    fields["sign"] = v["sign"].get<std::string>();
    EXPECT_TRUE(SandboxSigning::verify(fields, appKey));
    EXPECT_FALSE(SandboxSigning::verify(fields, appKey + "x"));
  }
}

TEST(SandboxSigningTest, VerifyNeedsTheExactSignOverEveryField) {
  SandboxFields fields = {{"tm", "1"}, {"app_id", "A"}};
  const std::string appKey = "k3y";
  // The signing text is written out by hand, not by the code under test.
  const std::string sign = platform::md5Hex("app_id=A&tm=1&k3y");
  EXPECT_FALSE(SandboxSigning::verify(fields, appKey)) << "no sign field";
  fields["sign"] = sign;
  EXPECT_TRUE(SandboxSigning::verify(fields, appKey));

  SandboxFields upper = fields;
  for (auto& c : upper["sign"]) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(SandboxSigning::verify(upper, appKey)) << "the sign is lower-case hex";

  SandboxFields extra = fields;
  extra["md_id"] = "";
  EXPECT_FALSE(SandboxSigning::verify(extra, appKey)) << "an empty field is still signed";

  EXPECT_EQ(SandboxSigning::signature({}, appKey), platform::md5Hex(appKey));
}

TEST(SandboxSigningTest, KeyOrder) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"_z", "a"},  // underscore below letters, even folded
      {"a_b", "ab"},
      {"app_id", "tm"},
      {"k9", "k10"},  // digit runs by value
      {"k09", "k10"},
      {"k009", "k9"},  // equal value: plain order decides
      {"K1", "k9"},    // case ignored before the digits count
      {"KEY", "Key"},  // equal but for case: upper first
      {"Key", "key"},
      {"ab", "abc"},            // a prefix first
      {"k10", "kEY"},           // digit below letter
      {"x\xEF\xBC\xA1", "xb"},  // full-width A counts as a
      {"A", "\xEF\xBC\xA1"},    // ... and is ordered after the half-width form
      {"z", "\xC3\xA9"},        // beyond ASCII by code value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " < " + c.after);
    EXPECT_LT(SandboxSigning::compareKeys(c.before, c.after), 0);
    EXPECT_GT(SandboxSigning::compareKeys(c.after, c.before), 0);
  }
  EXPECT_EQ(SandboxSigning::compareKeys("same", "same"), 0);
}

}  // namespace
