// The readers the bridge applies to the game's texts: the old-style quoted
// string, the proxy's two decoders, and leading numbers.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app/GameNumbers.h"
#include "app/OpenStepString.h"
#include "app/QZASDKVRNOProxy.h"
#include "tests/support/AppTestSupport.h"

namespace {

using shell::GameNumbers;
using shell::OpenStepString;

TEST(OpenStepStringTest, ReadsEveryEscapeOfTheFormat) {
  const struct {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"plain", R"("abc")", "abc"},
      {"empty", R"("")", ""},
      {"raw UTF-8 stays", "\"中文 ✓\"", "中文 ✓"},
      {"U with four digits", R"("\U4E2D")", "中"},
      {"lower-case hex digits", R"("\U4e2d")", "中"},
      {"at most four digits", R"("\U4E2D5")", "中5"},
      {"fewer digits", R"("\U41g")", "Ag"},
      {"no digit is NUL", R"("\Ux")", std::string("\0x", 2)},
      {"surrogate pair", R"("\UD83D\UDE00")", "😀"},
      {"lone high surrogate", R"("\UD83Dx")", "\xEF\xBF\xBDx"},
      {"lone low surrogate", R"("\UDE00")", "\xEF\xBF\xBD"},
      {"letter escapes", R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {"quote and backslash", R"("\"\\")", "\"\\"},
      {"other characters stand for themselves", R"("\q\u\/\中")", "qu/中"},
      {"octal", R"("\101\60")", "A0"},
      {"octal takes three digits at most", R"("\0005")",
       std::string("\0"
                   "5",
                   2)},
      {"octal wraps at a byte", R"("\777\375")", "\xEF\xBF\xBDÿ"},  // 0xFF is unassigned
      {"upper-half octal is NeXTSTEP", R"("\200\251\341")", "\xC2\xA0’Æ"},
      {"lone backslash escapes the closing quote", R"("abc\")", std::nullopt},
      {"unterminated", R"("abc)", std::nullopt},
      {"text after the string", R"("a"b")", std::nullopt},
      {"no opening quote", R"(abc")", std::nullopt},
      {"nothing", "", std::nullopt},
      {"not UTF-8", "\"\xFF\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenStepString::readQuoted(c.in), c.out);
  }
}

class ProxyDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.launch()); }
  talvor_test::TestEnvironment env_;
  talvor_test::AppHarness app_{env_};
};

TEST_F(ProxyDecoderTest, ReplaceUnicodeResolvesTheGamesEscapes) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {R"(\u4E2D)", "中"},
      {R"(S3 \u98ce\u4e91)", "S3 风云"},
      {R"(say "hi")", "say \"hi\""},
      {R"(a\"b)", std::nullopt},  // the added backslash pairs with the game's
      {R"(line\nnext)", "line\nnext"},
      {R"(a\\r\\nb)", "a\nb"},  // the four characters become one line feed
      {R"(a\r\nb)", "a\r\nb"},  // real CR LF stays
      {R"(ends in \)", std::nullopt},
      {"(null)", "(null)"},
      {"", ""},
  };
  auto proxy = app_.delegate->proxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(proxy->replaceUnicode(c.in), c.out);
  }
}

TEST_F(ProxyDecoderTest, PercentDecodingTakesPlusForSpaceAndNeedsUtf8) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"a+b%20c", "a b c"},          {"a%2Bb", "a+b"},      {"%E4%B8%AD", "中"},
      {"%e4%b8%ad", "中"},           {"plain", "plain"},    {"", ""},
      {"100%", std::nullopt},        {"%4", std::nullopt},  {"%zz", std::nullopt},
      {"%G0", std::nullopt},         {"%FF", std::nullopt},  // not UTF-8
      {"%E4%B8", std::nullopt},                              // cut short
      {"%00", std::string("\0", 1)},
  };
  auto proxy = app_.delegate->proxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(proxy->decodeFromPercentEscapeString(c.in), c.out);
  }
}

TEST(GameNumbersTest, Int32PrefixTakesTheLeadingIntegerAndClamps) {
  const struct {
    const char* in;
    int32_t out;
  } cases[] = {
      {"12", 12},
      {"12abc", 12},
      {"  \t-7x", -7},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"(null)", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483648},
      {"-2147483649", -2147483648},
      {"1.9", 1},
      {"0x10", 0},
      {"\xE4\xB8\xAD"
       "1",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GameNumbers::int32Prefix(c.in), c.out);
  }
}

TEST(GameNumbersTest, DoublePrefixReadsAPointWhateverTheLocale) {
  const struct {
    const char* in;
    double out;
  } cases[] = {
      {"6", 6.0},    {"6.5", 6.5},    {" 6.5 gems", 6.5}, {".5", 0.5},  {"-2.25", -2.25},
      {"+3", 3.0},   {"1e3", 1000.0}, {"1e", 1.0},        {"1,5", 1.0}, {"abc", 0.0},
      {"", 0.0},     {".", 0.0},      {"-.", 0.0},        {"inf", 0.0}, {"nan", 0.0},
      {"0x1A", 0.0}, {"(null)", 0.0}, {"1e-400", 0.0},
  };
  // A locale with a decimal comma, when the machine has one, must change nothing.
  const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", nullptr};
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : commaLocales) {
    if (!locale || std::setlocale(LC_NUMERIC, locale)) break;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GameNumbers::doublePrefix(c.in), c.out);
  }
  EXPECT_EQ(GameNumbers::doublePrefix("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(GameNumbers::doublePrefix("-1e400"), -std::numeric_limits<double>::infinity());
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(GameNumbersTest, Int32OfTakesNumbersTextsAndNothingElse) {
  using platform::Json;
  const struct {
    const char* name;
    std::optional<Json> value;
    int32_t out;
  } cases[] = {
      {"integer", Json(12), 12},
      {"float toward zero", Json(-3.9), -3},
      {"big integer", Json(int64_t{1} << 40), 2147483647},
      {"big unsigned", Json(uint64_t{1} << 63), 2147483647},
      {"big float", Json(-1e20), -2147483648},
      {"text", Json("7 stars"), 7},
      {"true", Json(true), 1},
      {"null", Json(nullptr), 0},
      {"array", Json::array({5}), 0},
      {"missing", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GameNumbers::int32Of(c.value ? &*c.value : nullptr), c.out);
  }
}

}  // namespace
