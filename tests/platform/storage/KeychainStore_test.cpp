/*
 * Runs one shared set of keychain checks against two stores, one backed by the Secret Service on
 * the session bus and one by a property list file, and adds checks that concern only one of them.
 * The Secret Service tests need a running bus and are skipped without one; their items live in a
 * keyring shared with other tests, so they use random service names and clean up. The file tests
 * look at permissions, damage and concurrent writers. The last test starts this same program again
 * without a usable bus to see makeKeychainStore fall back to the file.
 */
#include "platform/storage/KeychainStore.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/device/Device.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FileKeychainStore.h"
#include "platform/storage/SecretServiceKeychainStore.h"
#include "tests/support/TestEnvironment.h"

// POSIX leaves this declaration to the program. It has to stand outside the unnamed namespace,
// where it would name a different variable.
extern char** environ;

namespace {

using platform::FileKeychainStore;
using platform::SecretServiceKeychainStore;

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  // A missing file gives 0, which matches none of the modes the tests expect, so they fail rather
  // than pass by accident.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The behaviour every keychain store shares, run against each kind.
void checkSetGetReplaceRemove(platform::KeychainStore& store) {
  // The store must hold neither of the two keys at the start, and both are removed again by the
  // end.
  EXPECT_FALSE(store.textForKey("TalvorDeviceKey20181112"));

  ASSERT_TRUE(store.setText("TalvorDeviceKey20181112", "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(store.textForKey("TalvorDeviceKey20181112"), "0123456789abcdef0123456789abcdef");

  ASSERT_TRUE(store.setText("TalvorDeviceKey20181112", "勇者 token"));
  EXPECT_EQ(store.textForKey("TalvorDeviceKey20181112"), "勇者 token");

  // An item holding the empty text is there, and differs from no item.
  ASSERT_TRUE(store.setText("empty", ""));
  auto empty = store.textForKey("empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  EXPECT_TRUE(store.removeKey("TalvorDeviceKey20181112"));
  EXPECT_FALSE(store.textForKey("TalvorDeviceKey20181112"));
  EXPECT_TRUE(store.removeKey("TalvorDeviceKey20181112"));  // none left: still true
  // Removing one key, even twice, must leave the other item alone.
  EXPECT_EQ(store.textForKey("empty"), "");
  EXPECT_TRUE(store.removeKey("empty"));
}

// ---------------------------------------------------------------------------
// The Secret Service (scripts/test runs these under dbus-run-session with an
// unlocked gnome-keyring-daemon).

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping, like a failed assertion in SetUp, keeps the test body from running, but TearDown
    // still runs. That is why TearDown checks for a null store_.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no D-Bus session: run under dbus-run-session -- scripts/with-keyring";
    }
    // The keyring daemon claims its bus name a moment after it starts; a
    // call made before that would start a second, locked daemon.
    (void)std::system("gdbus wait --session --timeout 5 org.freedesktop.secrets >/dev/null 2>&1");
    std::string reason;
    store_ = SecretServiceKeychainStore::connect(service_, &reason);
    ASSERT_TRUE(store_) << reason;
  }
  void TearDown() override {
    if (!store_) return;
    // Items outlast the store object, so they are removed by name. Removing a key that a test
    // never set does no harm, as removeKey also succeeds when nothing is there.
    for (const char* key : {"TalvorDeviceKey20181112", "empty", "talvorAccessTokenKey20181113"})
      store_->removeKey(key);
  }

  talvor_test::TestEnvironment env_;
  // A service of its own per test: tests run in parallel against one keyring.
  const std::string service_ = "test.platform.keychain." + platform::randomUUIDString();
  std::shared_ptr<SecretServiceKeychainStore> store_;
};

TEST_F(SecretServiceKeychainTest, SetGetReplaceRemove) {
  checkSetGetReplaceRemove(*store_);
}

TEST_F(SecretServiceKeychainTest, TextsKeepEveryByte) {
  // Anything that handled the text as a C string would return just "a".
  const std::string with_nul("a\0b", 3);
  ASSERT_TRUE(store_->setText("talvorAccessTokenKey20181113", with_nul));
  EXPECT_EQ(store_->textForKey("talvorAccessTokenKey20181113"), with_nul);
}

TEST_F(SecretServiceKeychainTest, ItemsOfTwoServicesStayApartAndOutliveTheStore) {
  const std::string other_service = service_ + ".other";
  auto other = SecretServiceKeychainStore::connect(other_service, nullptr);
  ASSERT_TRUE(other);
  ASSERT_TRUE(store_->setText("talvorAccessTokenKey20181113", "mine"));
  EXPECT_FALSE(other->textForKey("talvorAccessTokenKey20181113"));
  ASSERT_TRUE(other->setText("talvorAccessTokenKey20181113", "theirs"));
  EXPECT_EQ(store_->textForKey("talvorAccessTokenKey20181113"), "mine");

  // A store made anew (as in the next launch) reads the earlier items.
  auto again = SecretServiceKeychainStore::connect(service_, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->textForKey("talvorAccessTokenKey20181113"), "mine");

  // TearDown cleans up only the service of store_, so the other service's item has to be removed
  // here, which also shows that removal stays within one service.
  EXPECT_TRUE(other->removeKey("talvorAccessTokenKey20181113"));
  EXPECT_EQ(store_->textForKey("talvorAccessTokenKey20181113"), "mine");
}

TEST_F(SecretServiceKeychainTest, TheEmptyServiceIsAServiceOfItsOwn) {
  auto unnamed = SecretServiceKeychainStore::connect("", nullptr);
  ASSERT_TRUE(unnamed);
  // The empty service is the same for all runs that share the keyring, so the key is random
  // instead, and the test removes it itself.
  const std::string key = "k-" + platform::randomUUIDString();
  ASSERT_TRUE(unnamed->setText(key, "no bundle id"));
  EXPECT_EQ(unnamed->textForKey(key), "no bundle id");
  EXPECT_FALSE(store_->textForKey(key));
  EXPECT_TRUE(unnamed->removeKey(key));
}

TEST_F(SecretServiceKeychainTest, KeysThatAreNotUtf8AreRefused) {
  // The byte 0xff never occurs in UTF-8, and D-Bus strings must be valid UTF-8. Reading with such
  // a key gives no value, just as for an unknown key.
  const std::string bad = "\xff";
  EXPECT_FALSE(store_->setText(bad, "x"));
  EXPECT_FALSE(store_->textForKey(bad));
}

TEST_F(SecretServiceKeychainTest, MakeKeychainStoreUsesItWithoutAWarning) {
  auto store = platform::makeKeychainStore(service_, env_.dataDirectory() / "unused.plist");
  // The cast is non-null only for the Secret Service kind. The fallback path was passed in but
  // must not be created while the service works.
  EXPECT_TRUE(std::dynamic_pointer_cast<SecretServiceKeychainStore>(store));
  EXPECT_FALSE(env_.log().anyContains("warning"));
  EXPECT_FALSE(std::filesystem::exists(env_.dataDirectory() / "unused.plist"));
}

// ---------------------------------------------------------------------------
// The file store.

class FileKeychainTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
  std::filesystem::path file_ = platform::AppFolders::keychainFallbackFile(env_.dataDirectory());
};

TEST_F(FileKeychainTest, SetGetReplaceRemove) {
  FileKeychainStore store(file_);
  checkSetGetReplaceRemove(store);
}

TEST_F(FileKeychainTest, TheFileIsTheUsersAloneAndOutlivesTheStore) {
  // No path function has made this folder, unlike that of file_, so the store must create both the
  // folder and the file with the modes checked below.
  auto file = env_.dataDirectory() / "fresh" / "keychain.plist";
  {
    FileKeychainStore store(file);
    ASSERT_TRUE(store.setText("TalvorDeviceKey20181112", "id"));
  }
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  FileKeychainStore again(file);
  EXPECT_EQ(again.textForKey("TalvorDeviceKey20181112"), "id");
}

TEST_F(FileKeychainTest, ADamagedFileIsMovedAsideOnceAndReadAsEmpty) {
  // The start is that of a binary property list, but nothing usable follows.
  std::ofstream(file_, std::ios::binary) << "bplist00 torn";
  FileKeychainStore store(file_);
  EXPECT_FALSE(store.textForKey("TalvorDeviceKey20181112"));
  // The second read finds the damaged file already moved away, so it must not log again; the count
  // of one below depends on that.
  EXPECT_FALSE(store.textForKey("TalvorDeviceKey20181112"));
  auto aside = file_;
  // Appends to the file name, giving keychain.plist.corrupt; the / operator would name an entry
  // below it instead.
  aside += ".corrupt";
  EXPECT_TRUE(std::filesystem::exists(aside));
  ASSERT_EQ(env_.log().captured().size(), 1u);
  EXPECT_TRUE(env_.log().anyContains("moved to"));

  ASSERT_TRUE(store.setText("TalvorDeviceKey20181112", "new"));
  // A second store object reads the item, so it must have reached the new file and not just the
  // first store's memory.
  EXPECT_EQ(FileKeychainStore(file_).textForKey("TalvorDeviceKey20181112"), "new");
  EXPECT_EQ(env_.log().captured().size(), 1u);
}

TEST_F(FileKeychainTest, StoresOnOneFileFromSeveralThreadsLoseNoItem) {
  const int kThreads = 6, kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A lock inside one store object would not help here. If two stores read the file, each
      // added an item and wrote it back with no lock between them, the later write would drop the
      // earlier item. Six threads with 15 keys each must leave 90 items.
      FileKeychainStore store(file_);  // one store each, as separate processes would have
      for (int k = 0; k < kKeys; ++k)
        store.setText(std::to_string(t) + "-" + std::to_string(k), "v");
    });
  }
  for (auto& thread : threads) thread.join();
  FileKeychainStore store(file_);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(store.textForKey(std::to_string(t) + "-" + std::to_string(k)), "v")
          << t << " " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// The fallback. GLib keeps the first session-bus connection for the life of
// the process, so the case without a bus runs in a child process of its own.

constexpr const char* kChildMarker = "TALVOR_KEYCHAIN_FALLBACK_CHILD";

TEST(KeychainFallback, WithoutASecretServiceMakeKeychainStoreUsesTheFileAndWarnsOnce) {
  // The test body runs twice: the parent skips this branch and spawns the child, and the child,
  // which finds the marker, does the real checks. The return at its end keeps the child from
  // spawning another.
  if (std::getenv(kChildMarker)) {
    talvor_test::TestEnvironment env;
    auto file = platform::AppFolders::keychainFallbackFile(env.dataDirectory());
    auto store = platform::makeKeychainStore("com.example.game", file);
    ASSERT_TRUE(std::dynamic_pointer_cast<FileKeychainStore>(store));
    // The one warning must be there before the store is first used, and the count after a write
    // and a read shows that using it adds none.
    auto lines = env.log().captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("warning: "));
    ASSERT_TRUE(store->setText("TalvorDeviceKey20181112", "id"));
    EXPECT_EQ(store->textForKey("TalvorDeviceKey20181112"), "id");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(env.log().captured().size(), 1u);
    return;
  }
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The old bus address must go, as a second entry of the same name could be shadowed by the
    // first. DISPLAY goes too, because D-Bus autolaunch can use it to find or start a bus.
    if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=")) continue;
    variables.push_back(entry);
  }
  variables.push_back(std::string(kChildMarker) + "=1");
  variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/talvor-test-bus");
  std::vector<char*> envp;
  // These pointers refer to the strings in variables, which must not grow or change until the
  // child has been spawned. The list ends with a null pointer, as posix_spawn requires.
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  // On Linux this link names the running test program itself, wherever it was started from.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // Has to match the suite and test name exactly. With no match the child would run no test and
  // could still exit with 0.
  std::string filter =
      "--gtest_filter=KeychainFallback."
      "WithoutASecretServiceMakeKeychainStoreUsesTheFileAndWarnsOnce";
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so this is checked before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed; its output is above";
}

}  // namespace
