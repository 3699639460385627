/*
 * Puts real stores, a curl transport and the SDK's settings into a test environment, then reads
 * back what the stores hold, either from the installed objects or through new ones opened on the
 * same files. install() has to come before seedStores() and persistedInMemory(), which use the
 * store objects it creates; persistedOnDisk() needs only the file paths. Both readings go through
 * one helper with fixed key lists, so their results can be compared with ==. The constructor hooks
 * an observer into the main queue to record the longest task, and the destructor takes down the
 * transport first and the observer after it.
 */
#include "tests/faults/FaultsFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/KeychainStore.h"
#include "sdk/BasicParamete.h"
#include "sdk/SDNetworkTool.h"
#include "sdk/StaticParamete.h"
#include "sdk/VXTools.h"

namespace faults_test {

namespace {

// The access token key is in both lists, so a token that turned up in the defaults file would show
// in a comparison.
const char* const kDefaultsKeys[] = {talvor::kTalvorCreateOrderKey, talvor::kChannelLoginKey,
                                     talvor::kTalvorUserInfoKey, talvor::kTalvorAccessTokenKey};
const char* const kKeychainKeys[] = {talvor::kTalvorAccessTokenKey, talvor::kTalvorDeviceKey};

// Each listed key gets an entry even when the store has no value for it, as nullopt. Tests can
// therefore call at() on a listed key, and a lost value shows up as a difference.
Persisted read(const platform::UserDefaults& defaults, platform::KeychainStore& keychain) {
  Persisted persisted;
  for (const char* key : kDefaultsKeys) persisted.defaults[key] = defaults.stringForKey(key);
  for (const char* key : kKeychainKeys) persisted.keychain[key] = keychain.textForKey(key);
  return persisted;
}

}  // namespace

// Gives one line per entry, such as "defaults <key> = (missing)", in key order because the maps
// are sorted.
std::string describe(const Persisted& persisted) {
  std::string text;
  auto add = [&](const char* store, const auto& entries) {
    for (const auto& [key, value] : entries)
      text += std::string(store) + " " + key + " = " + value.value_or("(missing)") + "\n";
  };
  add("defaults", persisted.defaults);
  add("keychain", persisted.keychain);
  return text;
}

int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 9;  // the discard port; nothing listens there in a test box
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free port, and getsockname() below reads back which one it
  // chose.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 9;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The port is stored in network byte order: the bytes 0x1F 0x90 become 8080. If bind or
    // getsockname fails, the 9 set above is returned.
    port = ntohs(address.sin_port);
  }
  ::close(fd);  // never listened: connections to it are refused
  return port;
}

FaultsTest::FaultsTest() {
  // Of the two durations reported for a task, just the second, its running time, is kept.
  env_.queue().setTaskObserver([this](std::chrono::nanoseconds, std::chrono::nanoseconds ran) {
    longest_ = std::max(longest_, ran);
  });
}

FaultsTest::~FaultsTest() {
  // Transfers end (cancelled) before whatever server the test started stops.
  env_.env().set<platform::HttpTransport>(std::shared_ptr<platform::HttpTransport>());
  // The observer captures `this` and writes longest_, which is destroyed before env_ because it is
  // declared later. Unhooking it here keeps a task run during the queue's teardown from touching a
  // dead member.
  env_.queue().setTaskObserver(nullptr);
}

std::filesystem::path FaultsTest::defaultsFile() const {
  return platform::AppFolders::userDefaultsFile(env_.dataDirectory(), kBundleID);
}

std::filesystem::path FaultsTest::keychainFile() const {
  return platform::AppFolders::keychainFallbackFile(env_.dataDirectory());
}

void FaultsTest::install(const std::string& base, std::optional<std::string> ca_file,
                         std::optional<double> no_data_seconds) {
  auto& env = env_.env();
  // Both hosts point at `base`, and the app key is the same constant handed to StaticParamete
  // below, so the two sources agree.
  env.set<platform::Bundle>(std::make_shared<platform::Bundle>(
      env_.scratch("bundle"),
      platform::Json{{"CFBundleIdentifier", kBundleID},
                     {"CFBundleShortVersionString", "3.1.0"},
                     {"CFBundleVersion", "310"}},
      platform::Json{{"SDKBaseURL", base}, {"CollectBaseURL", base}, {"AppKey", kAppKey}},
      platform::Json::object()));
  env.set<platform::Device>(std::make_shared<platform::Device>(
      platform::Json{{"IDFA", "6D92078A-8246-4BA4-AE5B-76104861E7DC"},
                     {"IDFV", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}},
      env_.dataDirectory()));
  // The fixture keeps pointers to the very store objects it registers, so seedStores() writes
  // into, and persistedInMemory() reads from, the stores the SDK uses.
  defaults_ = std::make_shared<platform::UserDefaults>(defaultsFile());
  env.set<platform::UserDefaults>(defaults_);
  keychain_ = std::make_shared<platform::FileKeychainStore>(keychainFile());
  env.set<platform::KeychainStore>(keychain_);
  platform::CurlTransportOptions options;
  options.ca_file = std::move(ca_file);
  env.set<platform::HttpTransport>(platform::makeCurlTransport(options));

  auto parameters = talvor::StaticParamete::manager();
  parameters->setAppID("102023");
  parameters->setCchID("761");
  parameters->setMdID("md01");
  parameters->setSdkVersion("1.0.3");
  parameters->setAppKey(std::string(kAppKey));
  if (no_data_seconds) talvor::SDNetworkTool::setTimeoutInterval(*no_data_seconds);
}

Persisted FaultsTest::seedStores(const std::string& base) {
  defaults_->setObject(talvor::kTalvorCreateOrderKey, base + "/sdk/v1/order/_create");
  defaults_->setObject(talvor::kChannelLoginKey, base + "/sdk/v1/user/_login");
  defaults_->setObject(talvor::kTalvorUserInfoKey,
                       talvor::VXTools::encodeString(R"({"uid":"42","uname":"player_42"})"));
  // The defaults have to be flushed before the return below, which reads the files through new
  // store objects and would not see values held only in memory.
  EXPECT_TRUE(defaults_->synchronize());
  EXPECT_TRUE(keychain_->setText(talvor::kTalvorAccessTokenKey, "sbx-token-before"));
  EXPECT_TRUE(keychain_->setText(talvor::kTalvorDeviceKey, "0123456789abcdef0123456789abcdef"));
  return persistedOnDisk();
}

Persisted FaultsTest::persistedOnDisk() const {
  platform::UserDefaults defaults(defaultsFile());
  platform::FileKeychainStore keychain(keychainFile());
  return read(defaults, keychain);
}

Persisted FaultsTest::persistedInMemory() const {
  // Compared with persistedOnDisk(), this shows whether a change has reached the files yet.
  return read(*defaults_, *keychain_);
}

// The flag is set after task() returns, so the wait ends only once the whole task has run. A
// failed ASSERT leaves just this function; a caller that must stop too needs
// ASSERT_NO_FATAL_FAILURE around the call.
void FaultsTest::onMain(std::function<void()> task) {
  bool ran = false;
  env_.queue().post([&ran, task = std::move(task)] {
    task();
    ran = true;
  });
  ASSERT_TRUE(env_.waitFor([&] { return ran; }));
}

}  // namespace faults_test
