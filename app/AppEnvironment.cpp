/*
 * Turns the command line into options, builds the process-wide platform::Environment from them,
 * and takes it down after the run. The order is parseCommandLine(), install(), the run loop, then
 * uninstall(). install() goes from the bundle to its identifier, to the data folder, to the
 * environment and its services, and stops at the first failure with a reason in `error`. A
 * detached thread turns SIGINT and SIGTERM into an orderly end; it shares a mutex and a flag with
 * install() and uninstall(), so it acts only while the environment stands.
 */
#include "app/AppEnvironment.h"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/AppDelegate.h"
#include "app/ShellGameScript.h"
#include "platform/channel/SimulatedChannel.h"
#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"
#include "platform/device/Bundle.h"
#include "platform/device/CellularData.h"
#include "platform/device/Device.h"
#include "platform/egret/CommandLinePlayer.h"
#include "platform/net/HttpTransport.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/CachedKeychainStore.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIApplicationMain.h"
#include "platform/ui/UIPresenter.h"
#include "sdk/BasicParamete.h"
#include "sdk/VXTools.h"

namespace shell {

namespace {

// Device profile: true hands http(s) URLs to xdg-open instead of only
// recording them.
constexpr const char* kOpensURLsKey = "OpensURLs";

// The bundle identifier names a folder: it must stay one plain name.
bool isSafeFolderName(const std::string& name) {
  // "." and ".." would pass the character test below yet name other folders, so they are refused
  // here. A slash fails the loop: "com.example.app" passes, "a/b" does not.
  if (name.empty() || name == "." || name == "..") return false;
  // The bytes are read as unsigned char because std::isalnum is undefined for negative values,
  // which plain char can give for non-ASCII text.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset, so callers may read the first character of a
  // result without a test.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// SIGINT and SIGTERM end the run loop in order. They are blocked in every
// thread (this runs before any other starts) and taken by one thread that
// waits for them, so no handler runs at an unsafe moment.
//
// The watcher may only touch the environment while it stands: uninstall()
// takes the same lock before it tears the environment down.
std::mutex g_signal_mutex;
bool g_signals_reach_app = false;  // guarded by g_signal_mutex

void watchTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A new thread inherits its creator's signal mask, so blocking here, before the first thread
  // starts, covers the later ones too. sigwait() also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) == 0) {
      // The lock is held through the terminate call, so uninstall() cannot pass its own lock until
      // that call has returned. A signal taken while the flag is false is consumed and has no
      // effect.
      std::lock_guard<std::mutex> lock(g_signal_mutex);
      if (g_signals_reach_app && platform::Environment::currentOrNull()) {
        platform::UIApplication::sharedApplication()->terminateWithStatus(0);
      }
    }
  }).detach();
}

}  // namespace

std::optional<ShellOptions> AppEnvironment::parseCommandLine(int argc, char* argv[],
                                                             std::string* error) {
  // `error` must not be null, since each failure writes through it unchecked.
  ShellOptions options;
  bool have_bundle = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Help returns at once, so it works without --bundle; a bad argument before it still fails
    // first.
    if (flag == "-h" || flag == "--help") {
      options.help = true;
      return options;
    }
    if (flag != "--bundle" && flag != "--data-dir" && flag != "--game" && flag != "--linger") {
      *error = "unknown argument " + flag;
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      *error = flag + " needs a value";
      return std::nullopt;
    }
    // The next argument is taken as the value whatever it looks like: "--bundle --game" makes
    // "--game" the bundle path. A repeated flag overwrites the earlier value.
    const std::string value = argv[++i];
    if (flag == "--bundle") {
      options.bundle = value;
      have_bundle = true;
    } else if (flag == "--data-dir") {
      options.dataDirectory = value;
    } else if (flag == "--game") {
      options.game = value;
    } else {
      // Only --linger can reach this branch, because other names were refused above. A new flag
      // needs both an entry in that test and a branch of its own before this one.
      char* end = nullptr;
      // strtod() never clears errno, so an old error would otherwise reject a good number. The
      // test below refuses an empty value, trailing text such as "2s", overflow such as "1e999",
      // "inf", "nan" and negatives; "1.5" and "0" pass.
      errno = 0;
      const double seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
          seconds < 0) {
        *error = "--linger needs a number of seconds, not " + value;
        return std::nullopt;
      }
      options.lingerSeconds = seconds;
    }
  }
  if (!have_bundle) {
    *error = "--bundle DIR is required";
    return std::nullopt;
  }
  return options;
}

std::optional<std::filesystem::path> AppEnvironment::dataDirectoryFor(
    const ShellOptions& options, const std::string& bundleIdentifier, std::string* error) {
  // An explicit folder is used as given, with no subfolder for the identifier.
  if (options.dataDirectory) return *options.dataDirectory;
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is ignored and HOME is tried instead. With HOME=/home/user and the
  // identifier com.example.app, the result is /home/user/.local/share/com.example.app.
  if (auto xdg = environmentText("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = environmentText("HOME")) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    *error = "no data folder: neither XDG_DATA_HOME nor HOME is set (use --data-dir)";
    return std::nullopt;
  }
  return base / bundleIdentifier;
}

bool AppEnvironment::install(const ShellOptions& options, std::string* error) {
  // Comes first because later steps may start threads, and those must inherit the blocked signals.
  watchTerminationSignals();

  std::string reason;
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::load(options.bundle, &reason);
  if (!bundle) {
    *error = "cannot read the app bundle " + options.bundle.string() + ": " + reason;
    return false;
  }
  const std::optional<std::string> identifier = bundle->bundleIdentifier();
  // Checked before dataDirectoryFor() appends the identifier to a path.
  if (!identifier || !isSafeFolderName(*identifier)) {
    *error = "the app bundle " + options.bundle.string() +
             " has no usable CFBundleIdentifier (letters, digits, '.', '-', '_')";
    return false;
  }
  auto data = dataDirectoryFor(options, *identifier, error);
  if (!data) return false;
  // With an error_code the call reports failure through `made` and does not throw. A folder that
  // already exists is no error, so later runs reuse it.
  std::error_code made;
  std::filesystem::create_directories(*data, made);
  if (made || !std::filesystem::is_directory(*data)) {
    *error = "cannot make the data folder " + data->string() +
             (made ? ": " + made.message() : std::string());
    return false;
  }

  platform::Environment::install(
      std::make_unique<platform::Environment>(platform::MainQueue::Mode::kRealTime, *data));
  {
    // Raised only once the environment is installed, since the watcher reaches the application
    // through it.
    std::lock_guard<std::mutex> lock(g_signal_mutex);
    g_signals_reach_app = true;
  }
  platform::Environment& env = platform::Environment::current();
  env.log().setSyslogIdent(*identifier);
  env.log().setStderr(true);

  env.set<platform::Bundle>(bundle);
  auto device = std::make_shared<platform::Device>(bundle->deviceProfile(), *data);
  env.set<platform::Device>(device);

  platform::UIPresenter::current().setRecords(false);
  platform::UIPresenter::current().setPrintsToStderr(true);
  const platform::Json* opens = platform::member(device->profile(), kOpensURLsKey);
  // Only a JSON true turns this on; a missing key or another type, such as the text "true", leaves
  // it off. The type test comes first, so get<bool>() runs only on a boolean.
  platform::UIApplication::sharedApplication()->setOpensURLsExternally(
      opens && opens->is_boolean() && opens->get<bool>());

  installServices(env, bundle, /*storesOffMainThread=*/true);

  platform::CommandLinePlayerOptions play;
  play.script = options.game;
  play.lingerSeconds = options.lingerSeconds;
  auto player = std::make_shared<platform::CommandLinePlayer>(play);
  // A failure here returns with the environment already installed and signals already reaching the
  // app; uninstall() undoes both.
  if (!player->open(error)) return false;
  env.set<platform::GameScript>(std::make_shared<ShellGameScript>(player));

  // Only the factory is registered; the delegate is made later. It must come from make_shared,
  // because AppDelegate relies on weak_from_this().
  platform::registerApplicationDelegateClass(AppDelegate::kClassName,
                                             [] { return std::make_shared<AppDelegate>(); });
  return true;
}

void AppEnvironment::installServices(platform::Environment& env,
                                     const std::shared_ptr<platform::Bundle>& bundle,
                                     bool storesOffMainThread) {
  const std::filesystem::path& data = env.dataDirectory();
  // A null bundle is accepted: the identifier is then empty and the profile an empty object.
  const std::string identifier = bundle ? bundle->bundleIdentifier().value_or("") : "";
  const platform::Json profile = bundle ? bundle->deviceProfile() : platform::Json::object();
  env.set<platform::UserDefaults>(std::make_shared<platform::UserDefaults>(
      platform::AppFolders::userDefaultsFile(data, identifier),
      storesOffMainThread ? platform::UserDefaults::Writes::kOffMainThread
                          : platform::UserDefaults::Writes::kBeforeReturn));
  auto keychain =
      platform::makeKeychainStore(identifier, platform::AppFolders::keychainFallbackFile(data));
  if (storesOffMainThread) {
    // The cache takes ownership of the real store and replaces it in `keychain`, so the
    // registration below is the same for both modes.
    auto cached = std::make_shared<platform::CachedKeychainStore>(std::move(keychain));
    // Every request reads the device id; the order request reads the token.
    cached->prefetch({talvor::kTalvorDeviceKey, talvor::kTalvorAccessTokenKey});
    keychain = std::move(cached);
  }
  env.set<platform::KeychainStore>(std::move(keychain));
  // The SDK's form posts, and the runtime's http(s) entry pages.
  env.set<platform::HttpTransport>(platform::makeCurlTransport());
  // One object is registered under two types, so a lookup by either reaches the same channel and
  // its state.
  auto channel = std::make_shared<platform::SimulatedChannel>(profile);
  env.set<platform::NQLCoreEntity>(channel);
  // The shell's own directives reach the simulated channel by its own type.
  env.set<platform::SimulatedChannel>(channel);
  env.set<platform::CellularData>(std::make_shared<platform::CellularData>(profile));
}

void AppEnvironment::uninstall() {
  {
    // Lowered before anything is stopped. If the watcher is ending the app at this moment, this
    // waits for it; afterwards it no longer touches the environment.
    std::lock_guard<std::mutex> lock(g_signal_mutex);
    g_signals_reach_app = false;
  }
  if (platform::Environment* env = platform::Environment::currentOrNull()) {
    // Their threads call into the SDK facade, which goes with the
    // environment: they stop first, while everything still stands.
    if (auto channel = env->find<platform::SimulatedChannel>()) channel->stop();
    if (auto cellular = env->find<platform::CellularData>()) cellular->stop();
  }
  platform::Environment::uninstall();
}

}  // namespace shell
