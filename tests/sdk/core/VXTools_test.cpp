/*
 * Checks how VXTools signs request fields, orders their keys, encodes text, and stores tokens,
 * user info and service addresses. The signing tests follow one path: keys are sorted, joined with
 * their values into a signing text that ends in the app key, and hashed with MD5. The storage
 * tests write through VXTools, then look in the fixture's keychain and defaults, or reopen the
 * defaults file to see what reached the disk. The app key sits in a shared StaticParamete manager
 * that some tests overwrite or unset, so SetUp configures it again before each test.
 */
#include "sdk/VXTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/core/Crypto.h"
#include "platform/core/Json.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/DiscuzAuthentic.h"
#include "sdk/StaticParamete.h"
#include "tests/sdk/core/SdkCoreFixture.h"

namespace {

using platform::Json;
using talvor::VXTools;

class VXToolsTest : public sdkcore_test::SdkCoreTest {
 protected:
  void SetUp() override { configure(); }

  // What a new process on the same data folder would read.
  std::optional<Json> persisted(const std::string& key) {
    // A second UserDefaults on the same file doesn't see changes held only in the memory of
    // defaults_. An empty result therefore means that the key is absent on disk.
    platform::UserDefaults reread(defaults_->file());
    return reread.objectForKey(key);
  }
};

// Each vector carries its own app key, fields, expected signing text and expected sign. Checking
// the text before the digest shows whether a mismatch comes from ordering and formatting or from
// the hash.
TEST_F(VXToolsTest, SignVectors) {
  std::ifstream in(talvor_test::vectorsDirectory() / "sign.json");
  std::stringstream content;
  content << in.rdbuf();
  auto read = platform::readJson(content.str());
  ASSERT_TRUE(read.value) << read.error;
  const Json& vectors = (*read.value)["vectors"];
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    SCOPED_TRACE(v["name"].get<std::string>());
    talvor::StaticParamete::manager()->setAppKey(v["app_key"].get<std::string>());
    // The reader keeps 6.0 a floating-point number and 12 an integer, as
    // the vectors' "types" say.
    for (const auto& [key, type] : v["types"].items()) {
      const Json& value = v["params"][key];
      // The type matters because a number is signed by its text. If the reader turned 6.0 into an
      // integer, the signing text could differ even with correct signing code.
      if (type == "float") {
        EXPECT_TRUE(value.is_number_float()) << key;
      }
      if (type == "int") {
        EXPECT_TRUE(value.is_number_integer()) << key;
      }
    }
    EXPECT_EQ(VXTools::signingText(v["params"]), v["signing_text"].get<std::string>());
    const Json signedParams = VXTools::sign(v["params"]);
    EXPECT_EQ(signedParams["sign"], v["sign"]);
    // One extra entry means that sign was added and no field was dropped.
    EXPECT_EQ(signedParams.size(), v["params"].size() + 1);
  }
}

TEST_F(VXToolsTest, SignCopiesAndCoversExactlyTheFields) {
  const Json params = {{"tm", 1700000000}, {"app_id", "A"}};
  const Json signedParams = VXTools::sign(params);
  EXPECT_EQ(params.size(), 2u);
  ASSERT_EQ(signedParams.size(), 3u);
  // Every pair ends in "&", the last one too, and the app key follows directly without a name. The
  // fields were given as tm, app_id but are signed as app_id, tm.
  const std::string expected =
      platform::md5Hex(std::string("app_id=A&tm=1700000000&") + sdkcore_test::kAppKey);
  EXPECT_EQ(signedParams["sign"], expected);
  EXPECT_EQ(signedParams["tm"], 1700000000);

  // With no fields the signing text is the app key alone, so an empty object still gets a sign.
  EXPECT_EQ(VXTools::sign(Json::object()),
            Json({{"sign", platform::md5Hex(sdkcore_test::kAppKey)}}));
  // A value with "&", "=" or a blank goes in unchanged.
  EXPECT_EQ(VXTools::signingText({{"k", "a&b=c d"}}),
            std::string("k=a&b=c d&") + sdkcore_test::kAppKey);
  // An unset app key is written "(null)".
  talvor::StaticParamete::manager()->setAppKey(std::nullopt);
  EXPECT_EQ(VXTools::signingText({{"tm", 5}}), "tm=5&(null)");
  const std::string sign = VXTools::sign({{"tm", 5}})["sign"];
  EXPECT_EQ(sign, platform::md5Hex("tm=5&(null)"));
  EXPECT_EQ(sign.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The comparison works in two stages: a folded comparison by letters, marks and digit values, then
// plain code values if that finds no difference. For example, "k9" comes before "k10" because 9 <
// 10, although '1' sorts before '9' as a character; "k01" and "k1" tie on value, so the code of
// '0' against '1' decides.
TEST_F(VXToolsTest, SigningOrder) {
  // Each pair sorts first-before-second.
  const struct {
    // Keys are UTF-8 bytes. Some literals are split after a hex escape because a following "a",
    // "b" or digit would otherwise be read as part of that escape.
    const char* first;
    const char* second;
    const char* why;
  } cases[] = {
      {"_z", "a", "underscore before letters"},
      {"a_b", "ab", "underscore before letters"},
      {"a", "B", "letters by their lower-case forms"},
      {"KEY", "Key", "equal but for case: plain code values"},
      {"Key", "key", "equal but for case: plain code values"},
      {"k9", "k10", "digit runs by value"},
      {"K1", "k9", "digit runs by value before case"},
      {"k10", "KEY", "a digit before a letter"},
      {"k01", "k1", "equal values: plain code values"},
      {"k1", "k02", "leading zeros carry no value"},
      {"e\xCC\x81", "\xC3\xA9", "canonical equivalents: plain code values"},
      {"\xC3\xA9"
       "a",
       "e\xCC\x81"
       "b",
       "canonical equivalents compare equal"},
      {"\xEF\xBD\x8B"
       "2",
       "k10", "full-width k equals k"},
      {"k9", "k\xEF\xBC\x91\xEF\xBC\x90", "full-width digits by value"},
      {"k", "\xEF\xBD\x8B", "full-width equals half-width: plain code values"},
      {"\xC3\x84", "\xC3\xA4", "non-ASCII case: plain code values"},
      {"\xC3\xA4"
       "a",
       "\xC3\x84"
       "b",
       "non-ASCII letters by lower-case forms"},
      {"z", "\xC3\x9F", "not localised: code values (sharp s is not ss)"},
      {"\xC3\xA4", "b", "a precomposed letter sorts as its base letter and mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " < " + c.second + ": " + c.why);
    // Only the sign of the result is checked, not its size. Testing both directions catches a
    // comparison that isn't antisymmetric, which would make it unfit for sorting.
    EXPECT_LT(VXTools::compareSigningOrder(c.first, c.second), 0);
    EXPECT_GT(VXTools::compareSigningOrder(c.second, c.first), 0);
    EXPECT_EQ(VXTools::compareSigningOrder(c.first, c.first), 0);
  }
}

TEST_F(VXToolsTest, NonAsciiKeyKeepsTheOrderOfTheOthers) {
  // One non-ASCII key sends the whole sort through the Unicode path.
  const Json params = {{"Key", "1"},
                       {"key", "2"},
                       {"KEY", "3"},
                       {"k9", 9},
                       {"k10", 10},
                       {"K1", "x"},
                       {"a_b", "u"},
                       {"ab", "v"},
                       {"_z", "w"},
                       {"\xEF\xBD\x8B"
                        "5",
                        "f"}};
  // The full-width key counts as "k5", so it lands between K1 and k9, yet it is written with its
  // original bytes. The three spellings of "key" come last, since a digit sorts before a letter,
  // and code values order them KEY, Key, key.
  EXPECT_EQ(VXTools::signingText(params), std::string("_z=w&a_b=u&ab=v&K1=x&\xEF\xBD\x8B"
                                                      "5=f&k9=9&k10=10&"
                                                      "KEY=3&Key=1&key=2&") +
                                              sdkcore_test::kAppKey);
}

TEST_F(VXToolsTest, SaveSDKRegisterDataStoresOnlyTexts) {
  const Json both = {{"data",
                      {{"api",
                        {{"pay", {{"cch_create_order", "https://pay.test/order"}}},
                         {"user", {{"cch_login", "https://user.test/login"}}}}}}}};
  VXTools::saveSDKRegisterData(both);
  EXPECT_EQ(persisted(talvor::kTalvorCreateOrderKey), Json("https://pay.test/order"));
  EXPECT_EQ(persisted(talvor::kChannelLoginKey), Json("https://user.test/login"));

  // The two addresses are handled independently: the text for the order address replaces the
  // stored one, while the number 17 is skipped and the earlier login address stays.
  const Json numberLogin = {{"data",
                             {{"api",
                               {{"pay", {{"cch_create_order", "https://pay.test/v2"}}},
                                {"user", {{"cch_login", 17}}}}}}}};
  VXTools::saveSDKRegisterData(numberLogin);
  EXPECT_EQ(persisted(talvor::kTalvorCreateOrderKey), Json("https://pay.test/v2"));
  EXPECT_EQ(persisted(talvor::kChannelLoginKey), Json("https://user.test/login"));

  // These answers break off at different levels: no data, a null data, an api that isn't an
  // object, and a top level that is an array. Each must leave both stored addresses as they were.
  for (const Json& answer : {Json::object(), Json({{"data", nullptr}}),
                             Json({{"data", {{"api", "x"}}}}), Json::array()}) {
    SCOPED_TRACE(answer.dump());
    VXTools::saveSDKRegisterData(answer);
    EXPECT_EQ(defaults_->stringForKey(talvor::kTalvorCreateOrderKey), "https://pay.test/v2");
    EXPECT_EQ(defaults_->stringForKey(talvor::kChannelLoginKey), "https://user.test/login");
  }
}

TEST_F(VXToolsTest, AccessTokenLivesInTheKeychain) {
  EXPECT_EQ(VXTools::readLoginAccesstoken(), std::nullopt);
  VXTools::saveLoginAccessToken("AT-1");
  EXPECT_EQ(VXTools::readLoginAccesstoken(), "AT-1");
  EXPECT_EQ(keychain_->textForKey(talvor::kTalvorAccessTokenKey), "AT-1");
  // The token must not be left in the defaults as well.
  EXPECT_FALSE(defaults_->objectForKey(talvor::kTalvorAccessTokenKey));
  VXTools::saveLoginAccessToken("");
  EXPECT_EQ(VXTools::readLoginAccesstoken(), "");  // empty is a token, not none
  VXTools::deleteLoginAccessToken();
  EXPECT_EQ(VXTools::readLoginAccesstoken(), std::nullopt);
}

TEST_F(VXToolsTest, LegacyTokenMovesFromUserDefaultsOnce) {
  defaults_->setObject(talvor::kTalvorAccessTokenKey, "legacy-token");
  // Puts the old entry on disk first, so the later persisted check proves that the move removed it
  // from the file too.
  defaults_->synchronize();
  EXPECT_EQ(VXTools::readLoginAccesstoken(), "legacy-token");
  EXPECT_EQ(keychain_->textForKey(talvor::kTalvorAccessTokenKey), "legacy-token");
  EXPECT_FALSE(defaults_->objectForKey(talvor::kTalvorAccessTokenKey));
  EXPECT_FALSE(persisted(talvor::kTalvorAccessTokenKey));
  // The defaults entry is gone by now, so this second read can only be served by the keychain.
  EXPECT_EQ(VXTools::readLoginAccesstoken(), "legacy-token");

  // Saving a token clears a legacy entry too.
  defaults_->setObject(talvor::kTalvorAccessTokenKey, "older");
  VXTools::saveLoginAccessToken("new");
  EXPECT_FALSE(persisted(talvor::kTalvorAccessTokenKey));
}

TEST_F(VXToolsTest, LegacyTokenStaysWhenTheKeychainRefusesIt) {
  defaults_->setObject(talvor::kTalvorAccessTokenKey, "legacy-token");
  defaults_->synchronize();
  keychain_->refuseWrites(true);
  // The read still succeeds from the defaults. The entry has to stay there because, with the
  // keychain write refused, it is the only copy of the token.
  EXPECT_EQ(VXTools::readLoginAccesstoken(), "legacy-token");
  EXPECT_EQ(persisted(talvor::kTalvorAccessTokenKey), Json("legacy-token"));
  keychain_->refuseWrites(false);
  // The move is tried again on a later read, and the old entry is removed once the keychain
  // accepts the token.
  EXPECT_EQ(VXTools::readLoginAccesstoken(), "legacy-token");
  EXPECT_FALSE(persisted(talvor::kTalvorAccessTokenKey));
}

TEST_F(VXToolsTest, UserIDJsonHoldsOnlyUnameAndUid) {
  EXPECT_EQ(VXTools::getUserIDJsonString(), std::nullopt);
  // User info is stored in encoded form. getUserIDJsonString decodes it, keeps uname and uid, and
  // encodes the smaller object again, so vip and token don't appear in the result.
  VXTools::saveLoginUserInfo(
      VXTools::encodeString("{\"uid\":12345,\"uname\":\"勇者\",\"vip\":3,\"token\":\"x\"}"));
  EXPECT_TRUE(persisted(talvor::kTalvorUserInfoKey));
  const std::optional<std::string> encoded = VXTools::getUserIDJsonString();
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->find_first_of("=/+"), std::string::npos);
  const std::string decoded = VXTools::decodeString(*encoded);
  EXPECT_EQ(platform::readJson(decoded).value, Json({{"uname", "勇者"}, {"uid", 12345}}));
  // The layout is checked as well as the content: two-space indents and a blank on both sides of
  // the colon.
  EXPECT_NE(decoded.find("\n  \"uid\" : 12345"), std::string::npos) << decoded;
  EXPECT_EQ(VXTools::getUserID(), Json(12345));

  const struct {
    const char* name;
    std::string stored;
    // Depends on the uname key being present, not on its value: a null uname still gives a result,
    // a missing one doesn't. The uid can be read in both cases.
    bool hasJson;
    std::optional<Json> uid;
  } cases[] = {
      {"no uname", VXTools::encodeString("{\"uid\":1}"), false, Json(1)},
      {"null uname counts", VXTools::encodeString("{\"uid\":1,\"uname\":null}"), true, Json(1)},
      {"not an object", VXTools::encodeString("[1,2]"), false, std::nullopt},
      {"not JSON", VXTools::encodeString("plain"), false, std::nullopt},
      {"another key",
       talvor::DiscuzAuthentic::authcodeEncode(std::string("{\"uid\":1,\"uname\":\"a\"}"),
                                               std::string("OtherKey1234567")),
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the stored text of the one before. Text encoded under a different key
    // can't be read with the current app key and counts as no user info.
    VXTools::saveLoginUserInfo(c.stored);
    EXPECT_EQ(VXTools::getUserIDJsonString().has_value(), c.hasJson);
    EXPECT_EQ(VXTools::getUserID(), c.uid);
  }
  VXTools::deleteUserInfo();
  EXPECT_FALSE(persisted(talvor::kTalvorUserInfoKey));
  EXPECT_EQ(VXTools::getUserIDJsonString(), std::nullopt);
}

TEST_F(VXToolsTest, JsonConversionsAndTheirLogLines) {
  EXPECT_EQ(VXTools::dictionaryFromString(std::string("[1,2]")), std::nullopt);
  // A valid array is rejected without a log line. This check has to come before the unparsable
  // text below, which does log.
  EXPECT_TRUE(env_.log().captured().empty());
  EXPECT_EQ(VXTools::dictionaryFromString(std::nullopt), std::nullopt);
  EXPECT_EQ(VXTools::dictionaryFromString(std::string("{\"a\":1}")), Json({{"a", 1}}));

  const std::string notJson = "not json";
  EXPECT_EQ(VXTools::dictionaryFromString(notJson), std::nullopt);
  EXPECT_TRUE(env_.log().contains("DictionaryFromJsonStringError --- " +
                                  platform::readJson(notJson).error));

  // The bytes FF and FE never occur in valid UTF-8, so this value can be built in memory but not
  // written as JSON.
  const Json unwritable = {{"name", std::string("\xFF\xFE")}};
  EXPECT_EQ(VXTools::stringFromDictionary(unwritable), std::nullopt);
  EXPECT_TRUE(
      env_.log().contains("StringFromJsonError --- " + platform::writeJson(unwritable).error));

  // Keys come out sorted, n before url although url was given first. The slash is escaped as "\/",
  // while the Chinese character is written unescaped.
  EXPECT_EQ(VXTools::stringFromDictionary({{"url", "a/b"}, {"n", "中"}}),
            "{\n  \"n\" : \"中\",\n  \"url\" : \"a\\/b\"\n}");
}

TEST_F(VXToolsTest, TransportForm) {
  for (const std::string& plain : {std::string("hello world"), std::string("{\"uid\" : \"a/b+c\"}"),
                                   std::string("中文用户名"), std::string(300, '?')}) {
    SCOPED_TRACE(plain);
    const std::string encoded = VXTools::encodeString(plain);
    // Padding, slash and plus must not appear in the encoded text, and decodeString has to restore
    // the plain text without them.
    EXPECT_EQ(encoded.find_first_of("=/+"), std::string::npos);
    EXPECT_EQ(VXTools::decodeString(encoded), plain);
  }
  talvor::StaticParamete::manager()->setAppKey(std::nullopt);
  // Without an app key, encoding gives an empty text instead of failing; md5 doesn't depend on the
  // key and still returns the standard digest of zero bytes.
  EXPECT_EQ(VXTools::encodeString("x"), "");
  EXPECT_EQ(VXTools::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
