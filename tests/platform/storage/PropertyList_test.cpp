/*
 * Exercises the property list reader and writer with round trips, a hand-written XML document,
 * malformed bytes and files on disk. A round trip turns a Json value into bytes with
 * writePropertyList, feeds them to readPropertyList and compares the result with the value it
 * began with, in the XML form, the binary form or both. Reader and writer report failure through a
 * result that tests false, which is how refusals are checked. The last test adds the file layer,
 * where a path replaces the bytes and the root may have to be a dictionary.
 */
#include "platform/storage/PropertyList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

using platform::Json;
using platform::PropertyListFormat;

// The text mixes non-ASCII letters with characters such as < and & that XML must escape, and 1 <<
// 40 does not fit in 32 bits, so a writer that forgets escaping or narrows integers fails the
// round trip.
const Json kSample = {
    {"text", "勇者 <&> \"q\""},
    {"empty", ""},
    {"int", 6},
    {"negative", -42},
    {"big", int64_t{1} << 40},
    {"real", 6.0},
    {"fraction", 0.99},
    {"yes", true},
    {"no", false},
    {"list", Json::array({1, "two", Json::array(), Json::object()})},
    {"nested", {{"a", {{"b", "c"}}}}},
};

TEST(PropertyList, BothFormsReadBackTheSameValuesAndKinds) {
  for (auto format : {PropertyListFormat::kXml, PropertyListFormat::kBinary}) {
    SCOPED_TRACE(format == PropertyListFormat::kXml ? "xml" : "binary");
    auto bytes = platform::writePropertyList(kSample, format);
    ASSERT_TRUE(bytes);
    // Both sides must agree: binary output has to begin with the magic and XML output must not, so
    // swapped formats fail in either direction.
    EXPECT_EQ(bytes->starts_with("bplist00"), format == PropertyListFormat::kBinary);
    auto back = platform::readPropertyList(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kSample);
    // 6 and 6.0 stay different kinds.
    EXPECT_TRUE((*back)["int"].is_number_integer());
    EXPECT_TRUE((*back)["real"].is_number_float());
  }
}

TEST(PropertyList, ReadsAHandWrittenXmlFileWithDataAndDate) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- a comment with <dict> in it -->
  <key>CFBundleIdentifier</key><string>com.example.game</string>
  <key>Blob</key><data>aGk=</data>
  <key>When</key><date>2001-01-01T00:01:00Z</date>
  <key>Empty</key><array/>
  <key>Flag</key><true/>
</dict>
</plist>)";
  auto value = platform::readPropertyList(xml);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["CFBundleIdentifier"], "com.example.game");
  // aGk= is Base64 for the bytes 0x68 0x69, so a data element comes back as its raw bytes, "hi",
  // not as the encoded text.
  EXPECT_EQ((*value)["Blob"], "hi");
  // A date reads as seconds since 2001-01-01T00:00:00Z, so one minute past that instant gives 60.0
  // and not a Unix time.
  EXPECT_DOUBLE_EQ((*value)["When"].get<double>(), 60.0);
  EXPECT_EQ((*value)["Empty"], Json::array());
  EXPECT_EQ((*value)["Flag"], true);
}

TEST(PropertyList, GarbageAndTruncatedInputReadAsNothing) {
  auto binary = *platform::writePropertyList(kSample, PropertyListFormat::kBinary);
  auto xml = *platform::writePropertyList(kSample, PropertyListFormat::kXml);
  // The cut cases start from valid output, so only the missing tail can cause the refusal. In the
  // binary form the trailer is the last 32 bytes, so losing a single byte already shifts every
  // field in it.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"words", "garbage"},
      {"json", "{\"a\":1}"},
      {"magic only", "bplist00"},
      {"binary cut in half", binary.substr(0, binary.size() / 2)},
      {"binary without its last byte", binary.substr(0, binary.size() - 1)},
      {"xml cut in half", xml.substr(0, xml.size() / 2)},
      {"zero bytes", std::string(64, '\0')},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_FALSE(platform::readPropertyList(tc.bytes));
  }
}

TEST(PropertyList, HostileNestingIsRefusedWithoutCrashing) {
  const int kLevels = 200000;
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < kLevels; ++i) xml += "<array>";
  for (int i = 0; i < kLevels; ++i) xml += "</array>";
  xml += "</plist>";
  EXPECT_FALSE(platform::readPropertyList(xml));

  // Binary: a chain of one-element arrays, each referring to the next.
  const uint32_t n = 200000;
  // Objects lie back to back after the 8-byte magic. Each but the last takes five bytes, a marker
  // and a four-byte reference, so object i starts at 8 + 5 * i: object 1 at 13, object 199999 at
  // 1000003.
  std::string bin = "bplist00";
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < n; ++i) {
    offsets.push_back(static_cast<uint32_t>(bin.size()));
    if (i + 1 < n) {
      bin += static_cast<char>(0xA1);  // array of one
      uint32_t ref = i + 1;
      // References are big-endian, highest byte first: 258 becomes 00 00 01 02.
      for (int k = 3; k >= 0; --k) bin += static_cast<char>((ref >> (8 * k)) & 0xff);
    } else {
      bin += static_cast<char>(0xA0);  // empty array
    }
  }
  // Taken before the offsets are appended, because the trailer must point at the first of them,
  // here 1000004.
  uint64_t table = bin.size();
  for (uint32_t off : offsets) {
    for (int k = 3; k >= 0; --k) bin += static_cast<char>((off >> (8 * k)) & 0xff);
  }
  // The zero fill matters: bytes 16 to 23 hold the index of the root object, so the chain is
  // entered at object 0.
  std::string trailer(32, '\0');
  trailer[6] = 4;  // offset size
  trailer[7] = 4;  // reference size
  for (int k = 0; k < 8; ++k) {
    // The count goes in bytes 8 to 15 and the table position in bytes 24 to 31, both big-endian.
    // For 200000, or 0x30D40, bytes 13 to 15 become 03 0D 40.
    trailer[8 + k] = static_cast<char>((uint64_t{n} >> (8 * (7 - k))) & 0xff);
    trailer[24 + k] = static_cast<char>((table >> (8 * (7 - k))) & 0xff);
  }
  bin += trailer;
  EXPECT_FALSE(platform::readPropertyList(bin));

  // Nesting that a real file may have still reads.
  Json deep = "leaf";
  // Puts the leaf inside 100 arrays, so a nesting limit has to lie above this depth and below the
  // 200000 levels refused above.
  for (int i = 0; i < 100; ++i) deep = Json::array({deep});
  for (auto format : {PropertyListFormat::kXml, PropertyListFormat::kBinary}) {
    auto back = platform::readPropertyList(*platform::writePropertyList(deep, format));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, deep);
  }
}

// A null makes the whole write fail wherever it sits: as the root, two dictionaries deep or as a
// list element.
TEST(PropertyList, NullsCannotBeWritten) {
  EXPECT_FALSE(platform::writePropertyList(nullptr, PropertyListFormat::kXml));
  EXPECT_FALSE(
      platform::writePropertyList(Json{{"a", {{"b", nullptr}}}}, PropertyListFormat::kBinary));
  EXPECT_FALSE(platform::writePropertyList(Json::array({1, nullptr}), PropertyListFormat::kXml));
}

TEST(PropertyList, TextsAPlistStringCannotCarryKeepTheirBytes) {
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string would
  // end after "a".
  const std::string with_nul("a\0b", 3);
  const std::string not_utf8 = "\xff\xfe";
  Json value = {{"nul", with_nul}, {"bytes", not_utf8}};
  for (auto format : {PropertyListFormat::kXml, PropertyListFormat::kBinary}) {
    auto back = platform::readPropertyList(*platform::writePropertyList(value, format));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["nul"], with_nul);
    EXPECT_EQ((*back)["bytes"], not_utf8);
  }
}

TEST(PropertyList, DictionaryFileReading) {
  talvor_test::TestEnvironment env;
  auto folder = env.scratch("plists");
  auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test reads the path that is returned.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  auto dict =
      write("dict.plist", *platform::writePropertyList(kSample, PropertyListFormat::kBinary));
  auto array = write("array.plist",
                     *platform::writePropertyList(Json::array({1}), PropertyListFormat::kXml));
  auto junk = write("junk.plist", "not a plist");

  EXPECT_EQ(platform::readPropertyListDictionary(dict), kSample);
  EXPECT_EQ(platform::readPropertyListFile(array), Json::array({1}));
  // The line before the last read this same file successfully, so the refusal comes from its root
  // being an array and not from damage.
  EXPECT_FALSE(platform::readPropertyListDictionary(array));
  EXPECT_FALSE(platform::readPropertyListDictionary(junk));
  EXPECT_FALSE(platform::readPropertyListDictionary(folder / "missing.plist"));
  EXPECT_FALSE(platform::readPropertyListDictionary(folder));  // a folder is no file
}

}  // namespace
