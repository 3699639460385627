// The stores the app uses so that the main thread never waits for a disk
// or for the Secret Service: user defaults that hand main-thread writes to
// a writer thread, and a keychain store that answers from memory and
// writes behind. Values are visible at once, reach the disk in order, and
// a failed write is logged and retried or kept, never lost silently.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/storage/CachedKeychainStore.h"
#include "platform/storage/UserDefaults.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::CachedKeychainStore;
using platform::UserDefaults;
using namespace std::chrono_literals;

constexpr auto kOffMain = UserDefaults::Writes::kOffMainThread;

class OffMainDefaultsTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
  std::filesystem::path file_ = env_.dataDirectory() / "Library" / "Preferences" / "app.plist";
};

TEST_F(OffMainDefaultsTest, TheMainThreadHandsOffOtherThreadsWriteBeforeTheyReturn) {
  UserDefaults defaults(file_, kOffMain);
  defaults.setObject("url", "https://a.example/order");
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(defaults.stringForKey("url"), "https://a.example/order");
  EXPECT_TRUE(defaults.flush());
  EXPECT_EQ(UserDefaults(file_).stringForKey("url"), "https://a.example/order");

  std::thread([&] {
    defaults.setObject("url", "https://b.example/order");
    EXPECT_TRUE(defaults.synchronize());
    // No flush: written before synchronize returned.
    EXPECT_EQ(UserDefaults(file_).stringForKey("url"), "https://b.example/order");
  }).join();
}

TEST_F(OffMainDefaultsTest, AnOlderHandedOffSnapshotNeverOverwritesANewerFile) {
  UserDefaults defaults(file_, kOffMain);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    std::atomic<bool> handedOff{false};
    // Waits on a spin, so it writes its newer snapshot while the writer
    // thread is still waking up for the older one.
    std::thread other([&] {
      while (!handedOff.load()) {
      }
      defaults.setObject("n", 2 * i + 1);
      defaults.synchronize();
    });
    defaults.setObject("n", 2 * i);
    defaults.synchronize();
    handedOff = true;
    other.join();
    ASSERT_TRUE(defaults.flush());
    ASSERT_EQ(UserDefaults(file_).objectForKey("n"), platform::Json(2 * i + 1));
  }
}

TEST_F(OffMainDefaultsTest, AFailedHandOffIsLoggedOnceAndKeepsTheValues) {
  auto blocker = env_.scratch("blocked") / "file";
  std::ofstream(blocker) << "a file where a folder should be";
  UserDefaults defaults(blocker / "app.plist", kOffMain);
  for (const char* value : {"v1", "v2"}) {
    defaults.setObject("k", value);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_FALSE(defaults.flush());
  }
  EXPECT_EQ(defaults.stringForKey("k"), "v2");
  size_t lines = 0;
  for (const auto& line : env_.log().captured()) lines += line.find("cannot write") != line.npos;
  EXPECT_EQ(lines, 1u);
}

TEST_F(OffMainDefaultsTest, DestructionFinishesWhatWasHandedOff) {
  {
    UserDefaults defaults(file_, kOffMain);
    defaults.setObject("token", "kept");
    defaults.synchronize();
    defaults.setObject("late", "also kept");  // never synchronised
  }
  UserDefaults reread(file_);
  EXPECT_EQ(reread.stringForKey("token"), "kept");
  EXPECT_EQ(reread.stringForKey("late"), "also kept");
}

// ---------------------------------------------------------------------------
// The keychain in front of a slow one.

// Records what reaches it; writes can be held at a gate or refused.
class SlowKeychain : public platform::KeychainStore {
 public:
  std::optional<std::string> textForKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("get " + key);
    auto it = items_.find(key);
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool setText(const std::string& key, const std::string& text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded, so a store that wrongly waits fails the test instead of hanging it.
    opened_.wait_for(lock, 10s, [this] { return open_; });
    calls_.push_back("set " + key + "=" + text);
    if (refuse_) return false;
    items_[key] = text;
    return true;
  }
  bool removeKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("remove " + key);
    items_.erase(key);
    return true;
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void refuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = true;
  }
  void put(const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[key] = text;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  std::map<std::string, std::string> items_;  // guarded by mutex_
  std::vector<std::string> calls_;            // guarded by mutex_
  bool open_ = true;                          // guarded by mutex_
  bool refuse_ = false;                       // guarded by mutex_
};

class CachedKeychainTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
  std::shared_ptr<SlowKeychain> slow_ = std::make_shared<SlowKeychain>();
};

TEST_F(CachedKeychainTest, EachKeyIsReadFromTheBackingStoreOnce) {
  slow_->put("device", "id-1");
  CachedKeychainStore keychain(slow_);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(keychain.textForKey("device"), "id-1");
    EXPECT_EQ(keychain.textForKey("token"), std::nullopt);  // "no item" is remembered too
  }
  EXPECT_EQ(slow_->calls(), (std::vector<std::string>{"get device", "get token"}));

  CachedKeychainStore prefetched(slow_);
  prefetched.prefetch({"device"});
  EXPECT_TRUE(prefetched.flush());
  EXPECT_EQ(prefetched.textForKey("device"), "id-1");
  EXPECT_EQ(slow_->calls().size(), 3u);  // the prefetch's read only
}

TEST_F(CachedKeychainTest, TheMainThreadNeverWaitsAndWritesArriveInCallOrder) {
  CachedKeychainStore keychain(slow_);
  slow_->close();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(keychain.setText("token", "t1"));
  EXPECT_TRUE(keychain.removeKey("token"));
  EXPECT_TRUE(keychain.setText("token", "t2"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // not held at the gate
  EXPECT_EQ(keychain.textForKey("token"), "t2");
  slow_->open();
  EXPECT_TRUE(keychain.flush());
  EXPECT_EQ(slow_->calls(),
            (std::vector<std::string>{"set token=t1", "remove token", "set token=t2"}));
  EXPECT_EQ(slow_->textForKey("token"), "t2");
}

TEST_F(CachedKeychainTest, OtherThreadsGetTheOutcomeOfTheirWrite) {
  CachedKeychainStore keychain(slow_);
  slow_->refuse();
  bool stored = true;
  std::thread([&] { stored = keychain.setText("device", "id-2"); }).join();
  EXPECT_FALSE(stored);
  EXPECT_EQ(slow_->calls(), (std::vector<std::string>{"set device=id-2"}));
}

TEST_F(CachedKeychainTest, AFailedWriteBehindIsLoggedWithoutTheTextAndKeptForTheRun) {
  slow_->refuse();
  {
    CachedKeychainStore keychain(slow_);
    EXPECT_TRUE(keychain.setText("talvorAccessTokenKey20181113", "secret-token"));
    EXPECT_FALSE(keychain.flush());
    EXPECT_EQ(keychain.textForKey("talvorAccessTokenKey20181113"), "secret-token");
    EXPECT_TRUE(keychain.flush());  // nothing failed since
  }
  EXPECT_TRUE(env_.log().anyContains("talvorAccessTokenKey20181113 could not be stored"));
  EXPECT_FALSE(env_.log().anyContains("secret-token"));
}

TEST_F(CachedKeychainTest, DestructionFinishesTheQueuedWrites) {
  {
    CachedKeychainStore keychain(slow_);
    keychain.setText("device", "id-3");
  }
  EXPECT_EQ(slow_->textForKey("device"), "id-3");
}

}  // namespace
