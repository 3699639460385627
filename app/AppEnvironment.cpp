#include "app/AppEnvironment.h"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/AppDelegate.h"
#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/egret/CommandLinePlayer.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIApplicationMain.h"
#include "platform/ui/UIPresenter.h"

namespace shell {

namespace {

// Device profile: true hands http(s) URLs to xdg-open instead of only
// recording them.
constexpr const char* kOpensURLsKey = "OpensURLs";

// The bundle identifier names a folder: it must stay one plain name.
bool isSafeFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// SIGINT and SIGTERM end the run loop in order. They are blocked in every
// thread (this runs before any other starts) and taken by one thread that
// waits for them, so no handler runs at an unsafe moment.
void watchTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) == 0) {
      if (platform::Environment::currentOrNull()) {
        platform::UIApplication::sharedApplication()->terminateWithStatus(0);
      }
    }
  }).detach();
}

}  // namespace

std::optional<ShellOptions> AppEnvironment::parseCommandLine(int argc, char* argv[],
                                                             std::string* error) {
  ShellOptions options;
  bool have_bundle = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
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
    const std::string value = argv[++i];
    if (flag == "--bundle") {
      options.bundle = value;
      have_bundle = true;
    } else if (flag == "--data-dir") {
      options.dataDirectory = value;
    } else if (flag == "--game") {
      options.game = value;
    } else {
      char* end = nullptr;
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
  if (options.dataDirectory) return *options.dataDirectory;
  std::filesystem::path base;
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
  watchTerminationSignals();

  std::string reason;
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::load(options.bundle, &reason);
  if (!bundle) {
    *error = "cannot read the app bundle " + options.bundle.string() + ": " + reason;
    return false;
  }
  const std::optional<std::string> identifier = bundle->bundleIdentifier();
  if (!identifier || !isSafeFolderName(*identifier)) {
    *error = "the app bundle " + options.bundle.string() +
             " has no usable CFBundleIdentifier (letters, digits, '.', '-', '_')";
    return false;
  }
  auto data = dataDirectoryFor(options, *identifier, error);
  if (!data) return false;
  std::error_code made;
  std::filesystem::create_directories(*data, made);
  if (made || !std::filesystem::is_directory(*data)) {
    *error = "cannot make the data folder " + data->string() +
             (made ? ": " + made.message() : std::string());
    return false;
  }

  platform::Environment::install(
      std::make_unique<platform::Environment>(platform::MainQueue::Mode::kRealTime, *data));
  platform::Environment& env = platform::Environment::current();
  env.log().setSyslogIdent(*identifier);
  env.log().setStderr(true);

  env.set<platform::Bundle>(bundle);
  auto device = std::make_shared<platform::Device>(bundle->deviceProfile(), *data);
  env.set<platform::Device>(device);

  platform::UIPresenter::current().setRecords(false);
  platform::UIPresenter::current().setPrintsToStderr(true);
  const platform::Json* opens = platform::member(device->profile(), kOpensURLsKey);
  platform::UIApplication::sharedApplication()->setOpensURLsExternally(
      opens && opens->is_boolean() && opens->get<bool>());

  installServices(env, bundle);

  platform::CommandLinePlayerOptions play;
  play.script = options.game;
  play.lingerSeconds = options.lingerSeconds;
  auto player = std::make_shared<platform::CommandLinePlayer>(play);
  if (!player->open(error)) return false;
  env.set<platform::GameScript>(player);

  platform::registerApplicationDelegateClass(AppDelegate::kClassName,
                                             [] { return std::make_shared<AppDelegate>(); });
  return true;
}

void AppEnvironment::installServices(platform::Environment& /*env*/,
                                     const std::shared_ptr<platform::Bundle>& /*bundle*/) {
  // The publisher SDK's platform services go here: user defaults, keychain,
  // the HTTP transport (also used for http and https entry pages) and the
  // channel SDK.
}

}  // namespace shell
