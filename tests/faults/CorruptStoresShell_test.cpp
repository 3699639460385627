// talvor-shell started on a data folder whose user-defaults file and
// keychain file are damaged: it launches, moves both aside once, plays the
// game against the sandbox (login included) and leaves fresh, readable
// files behind. The file keychain is the one in use when no Secret Service
// answers, so the shell runs without a session bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/Json.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FileKeychainStore.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/BasicParamete.h"
#include "sdk/VXTools.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/TestEnvironment.h"

// POSIX leaves it to the program to declare this. It is the environment as an array of
// "NAME=value" strings ended by a null pointer, which runShell() walks to build the child's own
// copy.
extern char** environ;

namespace {

using platform::Json;

// Given both to the sandbox server and to the bundle's Settings.plist, so that the two sides of
// the login agree on the key.
constexpr const char* kAppKey = "Sh3llKey15chars";
// Written into Info.plist and also used to work out the defaults file's path. The two uses must
// match, or the damaged file would lie where the shell never looks.
constexpr const char* kBundleID = "com.talvor.corrupt";

// A file that can't be opened reads as an empty string. A missing ".corrupt" file therefore fails
// the byte comparison below instead of throwing.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The temporary stream closes at the end of the statement, so the bytes have left this process
// before a child started later opens the file.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The result is dereferenced unchecked, so `value` must be something a property list can hold.
void writePlist(const std::filesystem::path& path, const Json& value) {
  writeFile(path, *platform::writePropertyList(value, platform::PropertyListFormat::kXml));
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++n;
  return n;
}

struct ShellRun {
  // It also stays -1 when the child could not be spawned or died of a signal of its own, so 0
  // means a normal exit with code 0.
  int status = -1;  // -1: killed after the time limit
  std::string out;
  std::string err;
};

// Runs talvor-shell without a session bus (so the keychain is the file).
ShellRun runShell(const std::vector<std::string>& args, const std::filesystem::path& folder) {
  std::vector<std::string> argv_text = {TALVOR_SHELL_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, so that vector must be complete before this
  // loop and unchanged until the spawn. The same holds for `variables` and envp.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // DISPLAY goes as well because D-Bus client libraries can find or launch a session bus through
    // the X display.
    if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=")) continue;
    variables.push_back(entry);
  }
  // An address that can't be reached is set, rather than none, because with the variable absent a
  // client library may try a default bus location.
  variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/talvor-faults-bus");
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  // Output goes to files rather than pipes: the parent only polls for the exit and reads
  // afterwards, so a full pipe would block the child until the time limit. `folder` has to exist,
  // since O_CREAT makes just the file.
  const auto out = folder / "out";
  const auto err = folder / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path and does not search PATH. It returns the error number
  // itself, with 0 for success.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ShellRun run;
  if (spawned != 0) return run;
  int status = 0;
  // The steady clock keeps the 60 seconds independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
  // ended, which also reaps it.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait blocks, but SIGKILL can't be caught or ignored. It reaps the child and replaces
      // `status` with one that says it was killed by a signal.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a child process: no queue
  }
  // An exit code of 3 gives 3. After the kill above WIFEXITED is false, so the -1 stays.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

TEST(CorruptStoresShellTest, LaunchesMovesBothFilesAsideOnceAndStoresTheLoginAfresh) {
  talvor_test::TestEnvironment env;
  talvor_test::SandboxProcessOptions options;
  options.appKey = kAppKey;
  options.maxRuntimeSeconds = 60;
  std::string error;
  auto sandbox = talvor_test::SandboxProcess::start(options, &error);
  ASSERT_TRUE(sandbox) << error;

  const auto bundle = env.scratch("bundle");
  const auto web = env.scratch("web");
  writeFile(web / "index.html", "<!DOCTYPE html><title>corrupt stores</title>");
  writePlist(bundle / "Info.plist", {{"CFBundleIdentifier", kBundleID},
                                     {"CFBundleShortVersionString", "1.0"},
                                     {"CFBundleVersion", "1"}});
  writePlist(bundle / "TalvorSDKParameter.plist",
             {{"appID", "102023"}, {"cchID", "761"}, {"mdID", "1"}, {"sdkVersion", "1.0.3"}});
  writePlist(bundle / "Settings.plist", {{"GameURL", "file://" + (web / "index.html").string()},
                                         {"SDKBaseURL", sandbox->baseUrl()},
                                         {"CollectBaseURL", sandbox->baseUrl()},
                                         {"AppKey", kAppKey}});

  const auto data = env.scratch("data");
  // Both paths come from the same helpers the platform code offers, applied to the folder passed
  // as --data-dir, so the damage is planted where the shell opens its stores.
  const auto defaultsFile = platform::AppFolders::userDefaultsFile(data, kBundleID);
  const auto keychainFile = platform::AppFolders::keychainFallbackFile(data);
  // A defaults file cut off inside its last entry, a keychain file of garbage.
  const std::string whole =
      *platform::writePropertyList({{talvor::kChannelLoginKey, "https://old.example/login"},
                                    {talvor::kTalvorUserInfoKey, "b2xkLXVzZXItaW5mbw"}},
                                   platform::PropertyListFormat::kXml);
  // Drops the last two characters of the final string value and every closing tag after it,
  // leaving XML that ends in the middle of an entry.
  const std::string torn = whole.substr(0, whole.rfind("</string>") - 2);
  // The explicit length of 11 is needed because the first byte is zero: without it the string
  // would be built as empty.
  const std::string garbage("\x00\x01garbage\xff{", 11);
  writeFile(defaultsFile, torn);
  writeFile(keychainFile, garbage);

  const auto game = env.scratch("game") / "login.txt";
  writeFile(game, "{\"method\":\"saveArea\"}\n{\"method\":\"goLogin\"}\n@wait loginCB 20\n");
  const ShellRun run = runShell({"--bundle", bundle.string(), "--data-dir", data.string(), "--game",
                                 game.string(), "--linger", "0.3"},
                                env.scratch("run"));

  // Fatal, because the checks on the files below mean little unless the shell ran to a normal end.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("callJSStart "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"method\":\"loginCB\""), std::string::npos) << run.out;
  // Each damaged file: moved aside once, byte for byte, with one line saying so.
  auto defaultsAside = defaultsFile;
  defaultsAside += ".corrupt";
  auto keychainAside = keychainFile;
  keychainAside += ".corrupt";
  // Both comparisons are against the exact bytes planted before the run, so a file that was
  // rewritten or only partly copied fails.
  EXPECT_EQ(readFile(defaultsAside), torn);
  EXPECT_EQ(readFile(keychainAside), garbage);
  EXPECT_EQ(count(run.err, defaultsAside.string()), 1u) << run.err;
  EXPECT_EQ(count(run.err, keychainAside.string()), 1u) << run.err;

  // The fresh files hold this run's login.
  platform::UserDefaults defaults(defaultsFile);
  platform::FileKeychainStore keychain(keychainFile);
  // The planted file named old.example under this key, so the sandbox's address can only have been
  // written during this run.
  EXPECT_EQ(defaults.stringForKey(talvor::kChannelLoginKey), sandbox->url("/sdk/v1/user/_login"));
  // Presence is checked first because a missing value also differs from the old text and would let
  // the next line pass.
  ASSERT_TRUE(defaults.stringForKey(talvor::kTalvorUserInfoKey));
  EXPECT_NE(defaults.stringForKey(talvor::kTalvorUserInfoKey), "b2xkLXVzZXItaW5mbw");
  const auto token = keychain.textForKey(talvor::kTalvorAccessTokenKey);
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with("sbx")) << *token;
  // A missing key becomes an empty string of size 0, which fails the comparison instead of
  // throwing.
  EXPECT_EQ(keychain.textForKey(talvor::kTalvorDeviceKey).value_or("").size(), 32u);
}

}  // namespace
