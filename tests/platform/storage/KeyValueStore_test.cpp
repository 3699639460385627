/*
 * Exercises the key-value store in its two kinds: one keeps values in its SQLite index, the other
 * in files under a data folder, next to the index. Tests open a store below a scratch folder
 * through the fixture, write and read by key, and look at the disk directly to see where a value
 * went. Some drop the store and open it again, or damage its files beforehand, to check what
 * survives and how it recovers.
 */
#include "platform/storage/KeyValueStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/storage/Archiver.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::KeyValueStore;

// Every file under `root`, as paths relative to it.
std::set<std::string> filesUnder(const std::filesystem::path& root) {
  // The root must exist, or the directory iterator throws. Folders are walked but not listed, so
  // an empty one leaves no trace in the result.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return files;
}

class KeyValueStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<KeyValueStore> open(const std::string& name, KeyValueStore::Kind kind) {
    std::string error;
    auto store = KeyValueStore::open(root_ / name, kind, &error);
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // here, and the caller gets the null pointer.
    EXPECT_TRUE(store) << error;
    return store;
  }

  talvor_test::TestEnvironment env_;
  // Built from env_, so it has to stay declared after it.
  std::filesystem::path root_ = env_.scratch("Documents") / "QZASKOUP";
};

TEST_F(KeyValueStoreTest, TheSQLiteKindKeepsValuesInTheIndex) {
  auto store = open("xxikkjeys", KeyValueStore::Kind::kSQLite);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->dataForKey("productId"));
  // The length is given because a plain C string would end at the NUL: eight letters and digits
  // plus three raw bytes make 11.
  const std::string bytes("bplist00\0\x01\xff", 11);
  ASSERT_TRUE(store->setData("productId", bytes));
  EXPECT_EQ(store->dataForKey("productId"), bytes);
  ASSERT_TRUE(store->setData("productId", "second"));
  EXPECT_EQ(store->dataForKey("productId"), "second");

  // The empty value is present.
  ASSERT_TRUE(store->setData("empty", ""));
  auto empty = store->dataForKey("empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  EXPECT_TRUE(store->removeDataForKey("empty"));
  EXPECT_FALSE(store->dataForKey("empty"));
  EXPECT_EQ(filesUnder(root_ / "xxikkjeys").count("data/productId"), 0u);

  // Gives up the test's only handle, so the value read next has to come from what was stored on
  // disk.
  store.reset();
  auto again = open("xxikkjeys", KeyValueStore::Kind::kSQLite);
  EXPECT_EQ(again->dataForKey("productId"), "second");
}

TEST_F(KeyValueStoreTest, TheFileKindKeepsAValueOnlyWithAFileName) {
  auto store = open("xxikkjeyf", KeyValueStore::Kind::kFile);
  ASSERT_TRUE(store);
  // What the order cache does: no file name, so nothing is kept.
  EXPECT_FALSE(store->setData("productId", "archive"));
  EXPECT_FALSE(store->dataForKey("productId"));

  ASSERT_TRUE(store->setData("productId", "v1", std::string("product.bin")));
  EXPECT_EQ(store->dataForKey("productId"), "v1");
  // The file holds the bare value under the given name, with nothing of the key or a header in it.
  std::ifstream in(root_ / "xxikkjeyf" / "data" / "product.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "v1");

  // A new file name replaces the old file.
  ASSERT_TRUE(store->setData("productId", "v2", std::string("product2.bin")));
  EXPECT_EQ(store->dataForKey("productId"), "v2");
  EXPECT_FALSE(std::filesystem::exists(root_ / "xxikkjeyf" / "data" / "product.bin"));

  // A value whose file went missing is gone.
  std::filesystem::remove(root_ / "xxikkjeyf" / "data" / "product2.bin");
  EXPECT_FALSE(store->dataForKey("productId"));

  ASSERT_TRUE(store->setData("k", "v", std::string("k.bin")));
  EXPECT_TRUE(store->removeDataForKey("k"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "xxikkjeyf" / "data" / "k.bin"));
}

TEST_F(KeyValueStoreTest, HostileKeysAndFileNamesStayInsideTheFolder) {
  auto store = open("xxikkjeyf", KeyValueStore::Kind::kFile);
  ASSERT_TRUE(store);
  std::ofstream(root_ / "outside.txt") << "keep";
  // Taken after the store was opened, so its own index files are part of the picture and only
  // files added or removed by the refused writes would make a difference.
  auto before = filesUnder(root_);

  // An empty name is refused here although it was passed explicitly. The 300-letter name exceeds
  // the 255 bytes that common Linux file systems allow.
  const std::string hostile_names[] = {
      "../outside.txt",     "..", ".", "/tmp/x", "a/b", "", std::string("a\0b", 3),
      std::string(300, 'x')};
  for (const auto& name : hostile_names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(store->setData("key", "evil", name));
  }
  EXPECT_EQ(filesUnder(root_), before);
  // The comparison above covers names only, so the content is read back too.
  std::ifstream in(root_ / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  // Keys are data, never SQL or paths.
  auto sqlite = open("xxikkjeys", KeyValueStore::Kind::kSQLite);
  const std::string hostile_keys[] = {"'; DROP TABLE items; --", "../../outside.txt",
                                      std::string("k\0ey", 4), ""};
  for (const auto& key : hostile_keys) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(sqlite->setData(key, "value of " + key));
    EXPECT_EQ(sqlite->dataForKey(key), "value of " + key);
  }
  EXPECT_FALSE(sqlite->dataForKey("k"));  // the NUL is part of the key
  // Read again after the writes for the other keys: had the quote ended the SQL text, the table
  // and this value would be gone.
  EXPECT_EQ(sqlite->dataForKey("'; DROP TABLE items; --"), "value of '; DROP TABLE items; --");
}

TEST_F(KeyValueStoreTest, ADamagedIndexIsSetAsideAndTheStoreStartsOver) {
  std::filesystem::create_directories(root_ / "xxikkjeys");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // store opens. It lacks the header that SQLite expects.
  std::ofstream(root_ / "xxikkjeys" / "manifest.sqlite") << "this is not a database, just text";
  auto store = open("xxikkjeys", KeyValueStore::Kind::kSQLite);
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::exists(root_ / "xxikkjeys" / "manifest.sqlite.corrupt"));
  EXPECT_TRUE(env_.log().anyContains("moved to"));
  ASSERT_TRUE(store->setData("k", "v"));
  EXPECT_EQ(store->dataForKey("k"), "v");
}

TEST_F(KeyValueStoreTest, AFolderThatCannotBeMadeFailsWithAReason) {
  std::filesystem::create_directories(root_);
  // A regular file stands where a parent folder is needed, so creating the store's folder fails
  // whatever rights the user has.
  std::ofstream(root_ / "file") << "x";
  std::string error;
  EXPECT_FALSE(KeyValueStore::open(root_ / "file" / "store", KeyValueStore::Kind::kFile, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
