/*
 * Sends JSON values through the keyed archiver and back, then checks that damaged or foreign bytes
 * and unsuitable values give an empty result instead of a wrong one.
 */
#include "platform/storage/Archiver.h"

#include <gtest/gtest.h>

#include "platform/storage/PropertyList.h"

namespace {

using platform::Archiver;
using platform::Json;

TEST(Archiver, EveryJsonValueRoundTrips) {
  const Json cases[] = {
      Json{{"method", "goPurchase"},
           {"itemSDKId", "com.example.gem60"},
           {"itemPrice", 6},
           {"rate", 6.0},
           {"ext", nullptr},
           {"roles", Json::array({1, "two", nullptr, Json::object()})},
           {"vip", true}},
      Json("com.example.gem60"),
      Json(nullptr),
      Json("$null"),  // a text that looks like the nil marker stays a text
      Json(-7),
      Json::array(),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value.dump());
    auto bytes = Archiver::archivedDataWithRootObject(value);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("bplist00"));
    auto back = Archiver::unarchiveObjectWithData(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
    // JSON equality compares numbers by value, so -7 would also equal -7.0; the kind of the root
    // value is therefore checked as well.
    EXPECT_EQ(back->type(), value.type());
  }
}

TEST(Archiver, AnythingElseUnarchivesToNothing) {
  auto archive = *Archiver::archivedDataWithRootObject(Json{{"a", 1}});
  // Cutting three bytes damages the trailer at the end of a binary property list. The last two
  // cases are well-formed lists: one lacks the archive's keys, the other has the archiver's name
  // but a number where $top should be a dictionary.
  const std::string cases[] = {
      "",
      "garbage",
      archive.substr(0, archive.size() - 3),
      // A property list, but no archive.
      *platform::writePropertyList(Json{{"root", 1}}, platform::PropertyListFormat::kBinary),
      *platform::writePropertyList(Json{{"$archiver", "NSKeyedArchiver"}, {"$top", 1}},
                                   platform::PropertyListFormat::kBinary),
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(Archiver::unarchiveObjectWithData(bytes));
  }
}

TEST(Archiver, ValuesAPropertyListCannotHoldAreRefused) {
  // 2^63 is one more than the largest signed 64-bit integer.
  EXPECT_FALSE(Archiver::archivedDataWithRootObject(Json(uint64_t{1} << 63)));
  Json deep = 1;
  for (int i = 0; i < 600; ++i) {
    // Wraps the value in one more array per round, 600 in all around the number 1. Moving it
    // avoids copying the whole nest each time.
    Json wrapper = Json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  EXPECT_FALSE(Archiver::archivedDataWithRootObject(deep));
}

}  // namespace
