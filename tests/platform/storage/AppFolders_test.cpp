/*
 * Checks where the app's files go below a data folder, and that asking for a path also leaves its
 * folder in place. The first test calls the path functions and then looks at the disk, so the
 * calls have to come before the directory checks. The second feeds awkward bundle identifiers to
 * the preferences path and expects a single file name inside the preferences folder.
 */
#include "platform/storage/AppFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TestEnvironment.h"

namespace {

using platform::AppFolders;

TEST(AppFolders, TheLayoutOfTheDataFolderIsMadeOnDemand) {
  talvor_test::TestEnvironment env;
  const auto& data = env.dataDirectory();
  EXPECT_EQ(AppFolders::userDefaultsFile(data, "com.example.game"),
            data / "Library" / "Preferences" / "com.example.game.plist");
  EXPECT_EQ(AppFolders::keychainFallbackFile(data),
            data / "Library" / "Keychain" / "keychain.plist");
  EXPECT_EQ(AppFolders::documentsDirectory(data), data / "Documents");
  EXPECT_EQ(AppFolders::temporaryDirectory(data), data / "tmp");
  EXPECT_EQ(AppFolders::deviceDirectory(data), data / "Library" / "Device");
  for (const auto& folder : {data / "Library" / "Preferences", data / "Library" / "Keychain",
                             data / "Documents", data / "tmp", data / "Library" / "Device"}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  }
  struct stat st {};
  ASSERT_EQ(::stat((data / "Library" / "Keychain").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions; 0700 admits the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AppFolders, ABundleIdentifierNeverNamesAnotherFolder) {
  talvor_test::TestEnvironment env;
  const auto preferences = env.dataDirectory() / "Library" / "Preferences";
  // Slashes become underscores, and a name that is empty or starts with a dot gets an underscore
  // in front: "../../etc/passwd" turns into ".._.._etc_passwd" and then "_.._.._etc_passwd". Dots
  // further in are kept. The two Chinese characters take three UTF-8 bytes each, hence six
  // underscores.
  const struct {
    const char* bundle_id;
    const char* file;
  } cases[] = {
      {"com.example.game", "com.example.game.plist"},
      {"", "_.plist"},
      {"..", "_...plist"},
      {"../../etc/passwd", "_.._.._etc_passwd.plist"},
      {"a/b", "a_b.plist"},
      {"游戏", "______.plist"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.bundle_id);
    auto file = AppFolders::userDefaultsFile(env.dataDirectory(), tc.bundle_id);
    EXPECT_EQ(file, preferences / tc.file);
    EXPECT_EQ(file.parent_path(), preferences);
  }
}

}  // namespace
