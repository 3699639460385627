/*
 * Checks the form parser with a table: each case hands one raw body to SandboxForm::parse and
 * compares the resulting fields as a whole, so a missing or extra field fails as well as a wrong
 * value. The cases fix how pieces are split, which repeats win and which escapes are undone.
 */
#include "sandbox/SandboxForm.h"

#include <gtest/gtest.h>

namespace {

using sandbox::SandboxFields;
using sandbox::SandboxForm;

TEST(SandboxFormTest, SplitsOnAmpersandAndFirstEqualsAndRestoresOnlyPlus) {
  const struct {
    const char* name;
    std::string body;
    SandboxFields fields;
  } cases[] = {
      {"empty body", "", {}},
      {"one pair", "tm=1", {{"tm", "1"}}},
      {"plus restored", "k=a%2Bb%2B", {{"k", "a+b+"}}},
      {"only %2B is an escape", "k=100%25 %2b %20", {{"k", "100%25 %2b %20"}}},
      {"equals inside a value", "k=a=b==", {{"k", "a=b=="}}},
      {"blanks, line breaks, braces, Chinese",
       "d={\n  \"token\" : \"t 1\"\n}&n=勇者",
       {{"d", "{\n  \"token\" : \"t 1\"\n}"}, {"n", "勇者"}}},
      {"empty value", "a=&b=2", {{"a", ""}, {"b", "2"}}},
      {"empty pieces skipped", "&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"pair without equals", "flag&a=1", {{"flag", ""}, {"a", "1"}}},
      {"last of a repeated key", "a=1&a=2", {{"a", "2"}}},
      {"plus in a key", "a%2Bb=1", {{"a+b", "1"}}},
      // The wire format's limit: an "&" inside a value starts a new pair.
      {"ampersand in a value", "app_ext=ext&x=1 y", {{"app_ext", "ext"}, {"x", "1 y"}}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ does not end the loop, so one run reports every failing case under its name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SandboxForm::parse(c.body), c.fields);
  }
}

}  // namespace
