/*
 * Pins the JSON writer and reader, the text forms of values, placeholder formatting, UTF-8
 * checking and the digest helpers to exact expected strings. Writers and reader report failure
 * through an empty result, so a test either dereferences the result or checks that it is empty.
 * The cases share no fixture or state and can run in any order.
 */
#include "platform/core/Json.h"

#include <gtest/gtest.h>

#include "platform/core/Crypto.h"
#include "platform/core/Log.h"
#include "platform/core/TextForm.h"

namespace {

using platform::Json;

TEST(JsonWriter, WritesThePlatformPrettyStyle) {
  Json reply = {{"method", "setStatusBar"}, {"statusBarHeight", 52}};
  EXPECT_EQ(*platform::writePrettyJson(reply),
            "{\n  \"method\" : \"setStatusBar\",\n  \"statusBarHeight\" : 52\n}");
  Json nested = {{"a", {{"b", Json::array({1, "x/y"})}}}};
  EXPECT_EQ(*platform::writePrettyJson(nested),
            "{\n  \"a\" : {\n    \"b\" : [\n      1,\n      \"x\\/y\"\n    ]\n  }\n}");
}

TEST(JsonWriter, KeepsNonAsciiRawAndEscapesControls) {
  Json v = {{"name", "勇者\n\"q\""}};
  EXPECT_EQ(*platform::writePrettyJson(v), "{\n  \"name\" : \"勇者\\n\\\"q\\\"\"\n}");
}

// The bytes ff and fe never occur in UTF-8, and JSON has no form for NaN, so the writer must give
// no text rather than a damaged one.
TEST(JsonWriter, FailsOnInvalidUtf8AndNan) {
  EXPECT_FALSE(platform::writePrettyJson(Json{{"k", std::string("\xff\xfe")}}));
  EXPECT_FALSE(platform::writePrettyJson(Json{{"k", std::nan("")}}));
}

TEST(JsonWriter, NumbersKeepTheirKind) {
  // Keys come out sorted, not in the order given, and the double 6.0 loses its fraction while 0.99
  // keeps it.
  EXPECT_EQ(platform::writeCompactJson(Json{{"i", 6}, {"d", 6.0}, {"f", 0.99}}),
            "{\"d\":6,\"f\":0.99,\"i\":6}");
}

TEST(JsonReader, AcceptsOnlyObjectsAndArraysAtTheTop) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"{\"method\":\"goLogin\"}", true},
      {"[1,2]", true},
      {"\"text\"", false},
      {"42", false},
      {"", false},
      {"{", false},
      {"not json", false},
      {"{\"a\":1} x", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto result = platform::readJson(tc.text);
    EXPECT_EQ(result.value.has_value(), tc.ok);
    EXPECT_EQ(result.error.empty(), tc.ok);
  }
}

TEST(JsonReader, RefusesHostileNestingWithoutCrashing) {
  // The depth would exhaust the stack of a reader that recursed without a limit. The 100 closed
  // levels below must still parse, so a limit may not be set lower than that.
  std::string deep(100000, '[');
  EXPECT_FALSE(platform::readJson(deep).value);
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(platform::readJson(ok).value);
}

TEST(TextForm, FollowsTheSystemRules) {
  EXPECT_EQ(platform::textForm(Json("abc")), "abc");
  EXPECT_EQ(platform::textForm(Json(1001)), "1001");
  EXPECT_EQ(platform::textForm(Json(6.0)), "6");
  EXPECT_EQ(platform::textForm(Json(0.99)), "0.99");
  EXPECT_EQ(platform::textForm(Json(750.0)), "750");
  // With 16 significant digits, a decimal exponent of 16 is the first that switches to exponent
  // form.
  EXPECT_EQ(platform::textForm(Json(1e16)), "1e+16");
  EXPECT_EQ(platform::textForm(Json(true)), "1");
  EXPECT_EQ(platform::textForm(Json(nullptr)), "<null>");
  // The cast picks the pointer overload: an absent value reads "(null)", while a JSON null that is
  // present reads "<null>".
  EXPECT_EQ(platform::textForm(static_cast<const Json*>(nullptr)), "(null)");
  EXPECT_EQ(platform::textForm(std::optional<std::string>()), "(null)");
  EXPECT_EQ(platform::textForm(std::optional<std::string>("")), "");
}

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(platform::format("UpdataPoint --- %@ Action --- %@", {"ok", "init"}),
            "UpdataPoint --- ok Action --- init");
  EXPECT_EQ(platform::format("method:%s", {"goLogin"}), "method:goLogin");
  EXPECT_EQ(platform::format("%lu-%@", {"1700000000", "abc"}), "1700000000-abc");
  // A doubled percent sign gives one and uses up no argument; a placeholder with no argument left
  // stays as written.
  EXPECT_EQ(platform::format("100%% %@", {}), "100% %@");
}

TEST(Utf8, ValidatesSequences) {
  EXPECT_TRUE(platform::isValidUtf8("中文 ascii"));
  EXPECT_FALSE(platform::isValidUtf8("\xe4\xb8"));      // cut short
  EXPECT_FALSE(platform::isValidUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(platform::isValidUtf8("\xed\xa0\x80"));  // surrogate
}

}  // namespace

namespace {

TEST(TextForm, DoublesMatchPrintfGeneralWithSixteenDigits) {
  // The values sit on both sides of the switch to exponent form: 0.0001 stays plain and 1.5e-5
  // does not, 9.999999999999999e15 stays plain and 1e16 does not. Negative zero must keep its
  // sign.
  const double cases[] = {0.0,    -0.0,   6.0,           0.99,      750.0,    1e16,
                          1.5e-5, 0.0001, 123456789.125, 1.0 / 3.0, -2.5e300, 9.999999999999999e15};
  for (double d : cases) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.16g", d);
    EXPECT_EQ(platform::formatDouble(d), expected) << d;
  }
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(platform::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(platform::md5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(platform::base64Encode("ab"), "YWI=");
}

}  // namespace
