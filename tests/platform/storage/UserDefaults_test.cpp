/*
 * Checks a key-value store that is kept in a property list file: values set on a UserDefaults
 * object reach the disk through synchronize or the destructor, and a later object on the same path
 * reads them back. The fixture gives each test its own environment and a file path below its data
 * directory. Besides plain use, the tests cover failed writes, damaged files, several threads on
 * one object and a child process killed while it writes. For that last case, writeGeneration and
 * wholeGeneration form a pair: one stores content derived from a counter, the other recomputes it
 * to detect a mixed file.
 */
#include "platform/storage/UserDefaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/storage/PropertyList.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::Json;
using platform::UserDefaults;

// Reads bytes unchanged. A file that cannot be opened gives an empty string, the same as an empty
// file, so callers that care must check existence separately.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  talvor_test::TestEnvironment env_;
  // Must stay below env_: members are initialised in declaration order, and this path is built
  // from the environment's data directory.
  std::filesystem::path file_ = env_.dataDirectory() / "Library" / "Preferences" / "app.plist";
};

TEST_F(UserDefaultsTest, SetGetRemoveAndMissingVersusEmpty) {
  UserDefaults defaults(file_);
  EXPECT_FALSE(defaults.objectForKey("url"));
  EXPECT_FALSE(defaults.stringForKey("url"));

  defaults.setObject("url", "");
  // An empty text is a stored value, so the lookup succeeds; only the content is empty. The
  // lookups before it show the missing case.
  ASSERT_TRUE(defaults.stringForKey("url"));
  EXPECT_EQ(*defaults.stringForKey("url"), "");

  defaults.setObject("count", 3);
  EXPECT_EQ(defaults.objectForKey("count"), Json(3));
  EXPECT_FALSE(defaults.stringForKey("count"));  // a number is no text

  defaults.setObject("url", "https://a.example/x");
  EXPECT_EQ(defaults.stringForKey("url"), "https://a.example/x");
  defaults.removeObjectForKey("url");
  EXPECT_FALSE(defaults.objectForKey("url"));

  defaults.setObject("count", nullptr);  // null removes, as setting nil does
  EXPECT_FALSE(defaults.objectForKey("count"));
}

TEST_F(UserDefaultsTest, AValueAPlistCannotHoldIsNotStored) {
  UserDefaults defaults(file_);
  defaults.setObject("info", Json{{"a", 1}});
  defaults.setObject("info", Json{{"a", nullptr}});
  // The refused value leaves the earlier one in place; it neither removes the key nor stores a
  // part of itself.
  EXPECT_EQ(defaults.objectForKey("info"), (Json{{"a", 1}}));
  EXPECT_TRUE(env_.log().anyContains("not a property list"));
  EXPECT_TRUE(defaults.synchronize());
}

TEST_F(UserDefaultsTest, ANewInstanceReadsWhatWasSynchronised) {
  {
    UserDefaults defaults(file_);
    defaults.setObject("token", "勇者");
    defaults.setObject("n", 6);
    defaults.setObject("d", 6.0);
    defaults.setObject("gone", "x");
    // Writing "gone" to the file first makes the removal meaningful: the second synchronize has to
    // take a key out of an existing file, not merely skip one that was never written.
    ASSERT_TRUE(defaults.synchronize());
    defaults.removeObjectForKey("gone");
    ASSERT_TRUE(defaults.synchronize());
  }
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type; 0600 lets only the owner read and
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  UserDefaults again(file_);
  EXPECT_EQ(again.stringForKey("token"), "勇者");
  EXPECT_TRUE(again.objectForKey("n")->is_number_integer());
  EXPECT_TRUE(again.objectForKey("d")->is_number_float());
  EXPECT_FALSE(again.objectForKey("gone"));
}

// The temporary object dies at the end of its statement without a call to synchronize, so its
// destructor is the only thing that can have written the file.
TEST_F(UserDefaultsTest, ChangesNotYetSynchronisedAreWrittenOnDestruction) {
  { UserDefaults(file_).setObject("late", "kept"); }
  EXPECT_EQ(UserDefaults(file_).stringForKey("late"), "kept");
}

TEST_F(UserDefaultsTest, AFailedWriteReportsFalseAndKeepsTheValues) {
  // The parent of app.plist is a regular file, so neither the folder nor the file can be created,
  // whatever the user's permissions.
  auto blocker = env_.scratch("blocked") / "file";
  std::ofstream(blocker) << "a file where a folder should be";
  UserDefaults defaults(blocker / "app.plist");
  defaults.setObject("k", "v");
  EXPECT_FALSE(defaults.synchronize());
  EXPECT_EQ(defaults.stringForKey("k"), "v");
}

TEST_F(UserDefaultsTest, ADamagedFileIsMovedAsideOnceAndReadAsEmpty) {
  auto good = *platform::writePropertyList(Json{{"k", "v"}, {"list", Json::array({1, 2, 3})}},
                                           platform::PropertyListFormat::kXml);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"garbage", "\x01\x02garbage"},
      {"empty", ""},
      {"not a dictionary",
       *platform::writePropertyList(Json::array({1}), platform::PropertyListFormat::kBinary)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    env_.log().clearCaptured();
    // No store has written here yet in the first round, and an ofstream does not create missing
    // folders.
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << tc.bytes;
    auto aside = file_;
    aside += ".corrupt";

    UserDefaults defaults(file_);
    // The first lookup comes before the checks on disk, so by then the damaged file must have been
    // read and moved, with its bytes intact under the new name.
    EXPECT_FALSE(defaults.objectForKey("k"));
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_EQ(readAll(aside), tc.bytes);
    auto lines = env_.log().captured();
    // Exactly one line proves the damage is reported once, although the lookup and later calls use
    // the same store.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("moved to"), std::string::npos);

    defaults.setObject("k", "fresh");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(file_).stringForKey("k"), "fresh");
    EXPECT_EQ(env_.log().captured().size(), 1u);  // the good file is not reported
    std::filesystem::remove(file_);
  }
}

// Stores `counter` and a blob whose length and bytes follow from it, so a
// reader can tell a whole file from a mix of two.
void writeGeneration(UserDefaults& defaults, int64_t counter) {
  defaults.setObject("counter", counter);
  // Length and letter depend on the counter with different periods, so neighbouring generations
  // differ in both. Counter 5 gives 15 times 'f'; counter 8000 gives 81 * 3 = 243 times 's'.
  defaults.setObject("blob", std::string(static_cast<size_t>(counter % 7919) * 3,
                                         static_cast<char>('a' + counter % 26)));
  defaults.synchronize();
}

// Returns false without touching *counter when a key is missing or has the wrong kind. Otherwise
// it sets *counter and then compares the blob, so the counter is filled in even when the blob does
// not match.
bool wholeGeneration(const Json& values, int64_t* counter) {
  auto c = values.find("counter");
  auto blob = values.find("blob");
  if (c == values.end() || !c->is_number_integer() || blob == values.end() || !blob->is_string())
    return false;
  *counter = c->get<int64_t>();
  return *blob == std::string(static_cast<size_t>(*counter % 7919) * 3,
                              static_cast<char>('a' + *counter % 26));
}

// Kills and reaps the child when a failed assertion leaves the test early.
struct ReapOnExit {
  pid_t pid;
  int kill() {
    int status = 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Marks the child as reaped, so the destructor does not signal a process id that the system
    // may have given to another process.
    pid = -1;
    return status;
  }
  ~ReapOnExit() {
    if (pid > 0) kill();
  }
};

TEST_F(UserDefaultsTest, AWriterKilledAtRandomPointsNeverLeavesATornFile) {
  // The fixed seed gives the same numbers of awaited generations in every run; the exact moment of
  // each kill still varies.
  std::mt19937 random(20181113);
  int64_t acknowledged = 0;
  {
    UserDefaults first(file_);
    writeGeneration(first, 0);
  }
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill, so it never runs the destructors or exit
    // handlers it inherited from the test process.
    if (child == 0) {
      ::close(pipe_fds[0]);
      UserDefaults defaults(file_);
      int64_t counter = 0;
      Json current = Json::object();
      for (const char* key : {"counter", "blob"}) {
        if (auto value = defaults.objectForKey(key)) current[key] = *value;
      }
      // Each child checks the file its killed predecessor left before building on it, and exit
      // code 3 reports a mixed one.
      if (!wholeGeneration(current, &counter)) ::_exit(3);
      for (;;) {
        writeGeneration(defaults, ++counter);
        // Sent only after writeGeneration has returned, so a number the parent reads belongs to a
        // finished generation. Eight bytes are below the pipe's atomic limit, so the parent never
        // sees half a number.
        if (::write(pipe_fds[1], &counter, sizeof counter) != sizeof counter) ::_exit(4);
      }
    }
    ReapOnExit reaper{child};
    ::close(pipe_fds[1]);
    int wanted = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < wanted; ++i) {
      int64_t c = 0;
      ASSERT_EQ(::read(pipe_fds[0], &c, sizeof c), static_cast<ssize_t>(sizeof c));
      acknowledged = c;
    }
    // Waits until the child is gone. With the parent's own write end closed too, the draining loop
    // below then meets end of file instead of blocking.
    int status = reaper.kill();
    // The writer may have finished more generations before the kill landed.
    for (int64_t c = 0; ::read(pipe_fds[0], &c, sizeof c) == static_cast<ssize_t>(sizeof c);)
      acknowledged = c;
    ::close(pipe_fds[0]);
    // A child that gave up with code 3 or 4 has exited normally, which fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

    auto values = platform::readPropertyListDictionary(file_);
    ASSERT_TRUE(values) << "the file does not parse";
    int64_t counter = -1;
    ASSERT_TRUE(wholeGeneration(*values, &counter));
    // The old generation or the one being written when the kill came.
    EXPECT_TRUE(counter == acknowledged || counter == acknowledged + 1) << counter;
    // The file may be one ahead of the last message. After message 12 it can hold 13; the next
    // child then continues with 14, so the expectation has to start from 13.
    acknowledged = counter;
  }
  auto aside = file_;
  aside += ".corrupt";
  EXPECT_FALSE(std::filesystem::exists(aside));
}

TEST_F(UserDefaultsTest, ConcurrentWritersDoNotCorruptTheFileOrLoseTheLastValues) {
  UserDefaults defaults(file_);
  const int kThreads = 8, kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i <= kRounds; ++i) {
        defaults.setObject("key" + std::to_string(t), i);
        defaults.synchronize();
        (void)defaults.objectForKey("key0");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The first object is still alive, so its destructor has not written anything: the values must
  // have reached the file through the threads' own synchronize calls. The loop runs to i ==
  // kRounds, so each key ends at 40.
  UserDefaults again(file_);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(again.objectForKey("key" + std::to_string(t)), Json(kRounds)) << t;
  }
}

}  // namespace
