// The main-thread budget: the whole app (AppDelegate, bridge proxy, SDK,
// stand-in runtime) runs its 60 Hz frame loop in real time while the game
// sends a mix of "goPurchase", "invokeLog", "saveArea" and "goLogin"
// messages and the SDK keeps a number of requests in flight to
// talvor-sandbox, which answers each one late. Every main-queue task is
// timed with the queue's task observer; every frame's start is compared
// with the moment it fell due.
//
// Reported, for the tasks that run while the frame loop runs: the longest
// main-thread task, the 99th-percentile task, the tasks over 2 ms, and the
// frames that started more than 16.7 ms late (a whole frame missed). The
// target is a longest task under 2 ms and no late frame. The launch (the
// tasks before the first frame, while the start-up cover is up) is
// reported apart: its longest task.
//
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTALVOR_BENCH=ON -DTALVOR_TESTS=ON
//   cmake --build build/release --target main_thread_budget_bench talvor-sandbox
//   build/release/bench/main_thread_budget_bench                 # 30 s, 2,000 messages
//   build/release/bench/main_thread_budget_bench --seconds 5     # a quick run
//
// Flags (before Google Benchmark's own): --seconds S (or TALVOR_BUDGET_SECONDS),
// --messages N (2000), --in-flight N (500), --delay-ms N (500),
// --connections N (connections per host of the transport, 512; 0: no limit),
// --stores app|off-main (the stores as the app installs them, or the
// user defaults with Writes::kOffMainThread and the keychain behind a
// CachedKeychainStore that reads the SDK's two items ahead), --sandbox PATH (or
// TALVOR_SANDBOX_BIN; default: ../sandbox/talvor-sandbox beside this program),
// --trace-long-tasks (prints when each task over 2 ms ran, to find it in a
// `perf record -k CLOCK_MONOTONIC -g` profile), --sandbox-flag FLAG (a
// misbehaviour of the sandbox, repeatable: --sandbox-flag --huge-body),
// --refused (no server listens: every connection is refused).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppEnvironment.h"
#include "platform/core/Environment.h"
#include "platform/core/Json.h"
#include "platform/egret/GameScript.h"
#include "platform/net/HttpTransport.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/CachedKeychainStore.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIApplicationMain.h"
#include "sdk/BasicParamete.h"
#include "sdk/VXInterface.h"
#include "sdk/VXTools.h"

extern char** environ;

namespace {

using platform::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kAppKey = "Bud9etKey15char";
constexpr const char* kBundleID = "com.talvor.budget";
constexpr auto kFrameInterval = std::chrono::nanoseconds(16666667);
constexpr auto kLateFrame = std::chrono::microseconds(16700);
constexpr auto kTaskBudget = 2ms;

struct Settings {
  double seconds = 30;
  int messages = 2000;
  int inFlight = 500;
  int delayMs = 500;
  long connections = 512;
  bool offMainStores = false;
  // Prints each task over the budget as "long task <start> <end>" in
  // CLOCK_MONOTONIC seconds, to match with `perf record -k CLOCK_MONOTONIC`.
  bool traceLongTasks = false;
  // Misbehaviour: further sandbox flags ("--huge-body", "--never-answer"...),
  // or no server at all (connections refused).
  std::vector<std::string> sandboxFlags;
  bool refused = false;
  std::string sandbox;
};

Settings g_settings;

// ---------------------------------------------------------------------------
// talvor-sandbox as a child process.

class Sandbox {
 public:
  ~Sandbox() { stop(); }

  bool start(const std::string& binary, const std::vector<std::string>& flags, std::string* error) {
    int out[2];
    if (::pipe(out) != 0) return fail(error, "pipe failed");
    std::vector<std::string> args = {binary, "--port", "0", "--app-key", kAppKey};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = -1;
      return fail(error, "cannot start " + binary + ": " + std::strerror(spawned));
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0) return fail(error, "talvor-sandbox gave no PORT line");
    port_ = std::atoi(line.c_str() + 5);
    return port_ > 0 || fail(error, "talvor-sandbox gave a bad PORT line: " + line);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

// ---------------------------------------------------------------------------
// The transport as the app installs it, counting what is in flight.

class CountingTransport : public platform::HttpTransport {
 public:
  explicit CountingTransport(std::shared_ptr<platform::HttpTransport> inner)
      : inner_(std::move(inner)) {}

  void send(platform::HttpRequest request, platform::HttpCompletion completion) override {
    const int now = ++in_flight_;
    int seen = max_in_flight_.load();
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    ++sent_;
    inner_->send(std::move(request), [this, completion = std::move(completion)](
                                         std::optional<platform::HttpResponse> response,
                                         std::optional<platform::HttpError> error) mutable {
      --in_flight_;
      ++(error ? failed_ : answered_);
      if (error) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++errors_[error->description.substr(0, 72)];
      }
      completion(std::move(response), std::move(error));
    });
  }

  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::atomic<long> sent_{0};
  std::atomic<long> answered_{0};
  std::atomic<long> failed_{0};

  std::map<std::string, long> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, long> errors_;  // guarded by mutex_
  const std::shared_ptr<platform::HttpTransport> inner_;
};

// ---------------------------------------------------------------------------
// The game: sends its messages spread over the run, tops the SDK's requests
// up to the number in flight, and notes when each frame starts.

struct FrameTiming {
  int late = 0;
  std::chrono::nanoseconds worst_lateness{0};
  uint64_t frames = 0;
};

class BudgetGame : public platform::GameScript {
 public:
  BudgetGame(std::shared_ptr<CountingTransport> transport) : transport_(std::move(transport)) {}

  void gameDidLoad(std::shared_ptr<platform::EgretExternalInterface> external, const std::string&,
                   const std::string&) override {
    external_ = std::move(external);
    started_ = Clock::now();
  }

  void receive(const std::string& name, const std::string&) override {
    if (name == "callJS") ++replies_;
  }

  bool frame(uint64_t) override {
    const auto now = Clock::now();
    if (last_end_) {
      const auto lateness = now - (*last_end_ + kFrameInterval);
      if (lateness > kLateFrame) ++timing_.late;
      timing_.worst_lateness = std::max(timing_.worst_lateness, lateness);
    }
    ++timing_.frames;
    const std::chrono::duration<double> elapsed = now - started_;
    if (elapsed.count() >= g_settings.seconds) {
      platform::UIApplication::sharedApplication()->terminateWithStatus(0);
      last_end_.reset();
      return true;
    }
    // Messages, evenly over the run; each reaches the shell as its own task.
    const int due =
        std::min(g_settings.messages,
                 static_cast<int>(elapsed.count() / g_settings.seconds * g_settings.messages));
    for (; sent_ < due; ++sent_) external_->call("callNative", message(sent_));
    // Requests, each sent from a task of its own as the SDK's callers do.
    auto& queue = platform::Environment::current().mainQueue();
    const int missing = g_settings.inFlight - transport_->in_flight_.load() - topping_up_;
    for (int i = 0; i < missing; ++i) {
      ++topping_up_;
      queue.post([this] {
        --topping_up_;
        talvor::VXInterface::manager()->updataTimePoint("budget");
      });
    }
    last_end_ = Clock::now();
    return true;
  }

  static std::string message(int n) {
    switch (n % 4) {
      case 0:
        return platform::writeCompactJson({{"method", "goPurchase"},
                                           {"itemPrice", 6},
                                           {"itemName", "60 Gems \\u4E2D"},
                                           {"orderId", "ORD-" + std::to_string(n)},
                                           {"name", "勇者"},
                                           {"level", "12"},
                                           {"playerId", "1234567"},
                                           {"serverId", "3"},
                                           {"serverName", "S3 风云"},
                                           {"reserved", "a+b%20c"},
                                           {"uuid", "u-1"},
                                           {"itemId", "gems60"},
                                           {"itemSDKId", "sku.gems60"}});
      case 1: {
        static const char* const kTypes[] = {"CreateRole", "PlayerLevelUp", "EnterMain"};
        return platform::writeCompactJson({{"method", "invokeLog"},
                                           {"type", kTypes[(n / 4) % 3]},
                                           {"roleId", 1234567},
                                           {"playerName", "勇者"},
                                           {"level", 12 + n / 4},
                                           {"serverId", 3},
                                           {"serverName", "S3 风云"},
                                           {"vipLevel", 2},
                                           {"partyName", "party"}});
      }
      case 2:
        return R"({"method":"saveArea"})";
      default:
        return R"({"method":"goLogin"})";
    }
  }

  FrameTiming timing_;
  int sent_ = 0;
  std::atomic<long> replies_{0};

 private:
  const std::shared_ptr<CountingTransport> transport_;
  std::shared_ptr<platform::EgretExternalInterface> external_;
  Clock::time_point started_;
  std::optional<Clock::time_point> last_end_;
  int topping_up_ = 0;
};

// ---------------------------------------------------------------------------

void writePlist(const std::filesystem::path& file, const Json& value) {
  std::ofstream(file, std::ios::binary)
      << *platform::writePropertyList(value, platform::PropertyListFormat::kXml);
}

std::filesystem::path makeBundle(const std::filesystem::path& root, const std::string& base) {
  const auto bundle = root / "bundle";
  const auto web = root / "web";
  std::filesystem::create_directories(bundle);
  std::filesystem::create_directories(web);
  std::ofstream(web / "index.html") << "<!DOCTYPE html><title>budget</title>";
  writePlist(bundle / "Info.plist", {{"CFBundleIdentifier", kBundleID},
                                     {"CFBundleDisplayName", "Budget"},
                                     {"CFBundleShortVersionString", "1.0"},
                                     {"CFBundleVersion", "1"}});
  writePlist(bundle / "TalvorSDKParameter.plist",
             {{"appID", "102023"}, {"cchID", "761"}, {"mdID", "1"}, {"sdkVersion", "1.0.3"}});
  writePlist(bundle / "Settings.plist", {{"GameURL", "file://" + (web / "index.html").string()},
                                         {"SDKBaseURL", base},
                                         {"CollectBaseURL", base},
                                         {"AppKey", kAppKey}});
  writePlist(bundle / "Device.plist", {{"IDFA", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}});
  return bundle;
}

std::string defaultSandbox() {
  if (const char* given = std::getenv("TALVOR_SANDBOX_BIN")) return given;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "sandbox" / "talvor-sandbox").string();
}

std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds> values, double p) {
  if (values.empty()) return {};
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

double micros(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The main thread's time spent runnable but not running (waiting for a
// CPU), from /proc/thread-self/schedstat: "<on-cpu ns> <run-queue ns> <slices>".
class SchedulerWait {
 public:
  SchedulerWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
    last_ = read();
  }
  ~SchedulerWait() {
    if (fd_ >= 0) ::close(fd_);
  }
  SchedulerWait(const SchedulerWait&) = delete;
  SchedulerWait& operator=(const SchedulerWait&) = delete;

  // The wait since the previous call. Main thread.
  std::chrono::nanoseconds sinceLastCall() {
    const long long now = read();
    const long long delta = now - last_;
    last_ = now;
    return std::chrono::nanoseconds(delta > 0 ? delta : 0);
  }

 private:
  long long read() const {
    if (fd_ < 0) return 0;
    char text[128];
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    long long onCpu = 0;
    long long waiting = 0;
    return std::sscanf(text, "%lld %lld", &onCpu, &waiting) == 2 ? waiting : 0;
  }

  const int fd_;
  long long last_ = 0;
};

// The kernel grows a process's file table by doubling it, and a growth of
// a table shared by threads waits for an RCU grace period (10-25 ms here)
// in whichever thread opens the file that does not fit. The app keeps a
// few connections per host; this benchmark opens hundreds, and the main
// thread (whose syslog(3) opens a socket per line when no syslog daemon
// listens) would pay for growth the app never needs. Grown once, up front.
void growFileTable(long connections) {
  const int room = static_cast<int>(std::max(256L, 4 * connections));
  if (::dup2(STDERR_FILENO, room) == room) ::close(room);
}

void BM_MainThreadBudget(benchmark::State& state) {
  growFileTable(g_settings.connections);
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    Sandbox sandbox;
    const int runtime = static_cast<int>(g_settings.seconds) + 120;
    std::vector<std::string> flags = {"--delay-ms",    std::to_string(g_settings.delayMs),
                                      "--threads",     "512",
                                      "--max-runtime", std::to_string(runtime)};
    flags.insert(flags.end(), g_settings.sandboxFlags.begin(), g_settings.sandboxFlags.end());
    if (!sandbox.start(g_settings.sandbox, flags, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "talvor-budget-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());

    shell::ShellOptions options;
    // Refused: the sandbox's port once it has stopped listening.
    if (g_settings.refused) sandbox.stop();
    options.bundle = makeBundle(root, sandbox.baseUrl());
    options.dataDirectory = root / "data";
    if (!shell::AppEnvironment::install(options, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    platform::Environment& env = platform::Environment::current();
    // The figures go to stdout; the shell's own lines would bury them.
    env.log().setStderr(false);

    platform::CurlTransportOptions transportOptions;
    transportOptions.max_host_connections = g_settings.connections;
    auto transport =
        std::make_shared<CountingTransport>(platform::makeCurlTransport(transportOptions));
    env.set<platform::HttpTransport>(transport);
    if (g_settings.offMainStores) {
      const auto data = env.dataDirectory();
      env.set<platform::UserDefaults>(std::make_shared<platform::UserDefaults>(
          platform::AppFolders::userDefaultsFile(data, kBundleID),
          platform::UserDefaults::Writes::kOffMainThread));
      auto keychain = std::make_shared<platform::CachedKeychainStore>(
          platform::makeKeychainStore(kBundleID, platform::AppFolders::keychainFallbackFile(data)));
      // The two items the SDK reads on the main thread, read ahead.
      keychain->prefetch({talvor::kTalvorDeviceKey, talvor::kTalvorAccessTokenKey});
      env.set<platform::KeychainStore>(keychain);
    }
    auto game = std::make_shared<BudgetGame>(transport);
    env.set<platform::GameScript>(game);

    std::vector<std::chrono::nanoseconds> tasks;  // while the frame loop runs
    tasks.reserve(4'000'000);
    std::chrono::nanoseconds longestAtLaunch{0};
    // A task that runs long because other processes held the CPU says
    // nothing about the app: what it spent waiting to run is taken from
    // the kernel's scheduler statistics of the main thread.
    SchedulerWait waited;
    std::chrono::nanoseconds longestOwn{0};
    long ownOverBudget = 0;
    std::vector<std::pair<Clock::time_point, std::chrono::nanoseconds>> longTasks;
    env.mainQueue().setTaskObserver([&](std::chrono::nanoseconds, std::chrono::nanoseconds ran) {
      const std::chrono::nanoseconds own = ran - std::min(ran, waited.sinceLastCall());
      if (game->timing_.frames == 0) {
        longestAtLaunch = std::max(longestAtLaunch, ran);
        return;
      }
      tasks.push_back(ran);
      longestOwn = std::max(longestOwn, own);
      ownOverBudget += own > kTaskBudget ? 1 : 0;
      if (g_settings.traceLongTasks && ran > kTaskBudget) longTasks.emplace_back(Clock::now(), ran);
    });

    state.ResumeTiming();
    char name[] = "main_thread_budget_bench";
    char* argv[] = {name, nullptr};
    const int status =
        platform::UIApplicationMain(1, argv, std::nullopt, shell::AppDelegate::kClassName);
    state.PauseTiming();

    env.mainQueue().setTaskObserver(nullptr);
    for (const auto& [end, ran] : longTasks) {
      const double endSeconds = std::chrono::duration<double>(end.time_since_epoch()).count();
      std::printf("long task %.6f %.6f\n", endSeconds - std::chrono::duration<double>(ran).count(),
                  endSeconds);
    }
    const long answered = transport->answered_.load();
    const long failed = transport->failed_.load();
    const int maxInFlight = transport->max_in_flight_.load();
    const std::map<std::string, long> errors = transport->errors();
    const FrameTiming timing = game->timing_;
    const int messages = game->sent_;
    const long replies = game->replies_.load();
    transport.reset();
    game.reset();
    shell::AppEnvironment::uninstall();
    sandbox.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);

    const auto longest =
        tasks.empty() ? std::chrono::nanoseconds{0} : *std::max_element(tasks.begin(), tasks.end());
    const long overBudget =
        std::count_if(tasks.begin(), tasks.end(), [](auto d) { return d > kTaskBudget; });
    state.counters["longest_task_us"] = micros(longest);
    state.counters["longest_launch_task_us"] = micros(longestAtLaunch);
    state.counters["longest_own_task_us"] = micros(longestOwn);
    state.counters["own_tasks_over_2ms"] = static_cast<double>(ownOverBudget);
    state.counters["p99_task_us"] = micros(percentile(tasks, 0.99));
    state.counters["tasks_over_2ms"] = static_cast<double>(overBudget);
    state.counters["late_frames"] = timing.late;
    state.counters["worst_frame_lateness_us"] = micros(timing.worst_lateness);
    state.counters["frames"] = static_cast<double>(timing.frames);
    state.counters["tasks"] = static_cast<double>(tasks.size());
    state.counters["messages"] = messages;
    state.counters["replies"] = static_cast<double>(replies);
    state.counters["answered"] = static_cast<double>(answered);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["max_in_flight"] = maxInFlight;
    std::printf(
        "\nmain-thread budget (%s stores, %.0f s, %d messages, %d requests in flight at most):\n"
        "  launch: longest task %.0f us\n"
        "  frame loop: longest task %.0f us, p99 task %.0f us, %ld tasks over 2 ms of %zu\n"
        "  without the time spent waiting for a CPU: longest task %.0f us, %ld over 2 ms\n"
        "  %d frames started more than 16.7 ms late of %llu (worst %.1f ms late)\n"
        "  %ld answers, %ld failures, %ld replies to the game, exit status %d\n"
        "  target (longest < 2 ms, no late frame): %s on wall time, %s without CPU waits\n",
        g_settings.offMainStores ? "off-main" : "app", g_settings.seconds, messages, maxInFlight,
        micros(longestAtLaunch), micros(longest), micros(percentile(tasks, 0.99)), overBudget,
        tasks.size(), micros(longestOwn), ownOverBudget, timing.late,
        static_cast<unsigned long long>(timing.frames), micros(timing.worst_lateness) / 1000,
        answered, failed, replies, status,
        longest < kTaskBudget && timing.late == 0 ? "met" : "MISSED",
        longestOwn < kTaskBudget && timing.late == 0 ? "met" : "MISSED");
    std::string server = g_settings.refused ? "refusing connections" : "answering";
    for (const auto& flag : g_settings.sandboxFlags) server += " " + flag;
    std::printf("  server: %s\n", server.c_str());
    for (const auto& [text, count] : errors)
      std::printf("  failure x%ld: %s\n", count, text.c_str());
    state.ResumeTiming();
  }
}

BENCHMARK(BM_MainThreadBudget)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Takes this program's own flags out of argv; false for a bad one.
bool parseFlags(int& argc, char** argv) {
  if (const char* seconds = std::getenv("TALVOR_BUDGET_SECONDS"))
    g_settings.seconds = std::atof(seconds);
  g_settings.sandbox = defaultSandbox();
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--seconds" && hasValue) {
      g_settings.seconds = std::atof(argv[++i]);
    } else if (flag == "--messages" && hasValue) {
      g_settings.messages = std::atoi(argv[++i]);
    } else if (flag == "--in-flight" && hasValue) {
      g_settings.inFlight = std::atoi(argv[++i]);
    } else if (flag == "--delay-ms" && hasValue) {
      g_settings.delayMs = std::atoi(argv[++i]);
    } else if (flag == "--connections" && hasValue) {
      g_settings.connections = std::atol(argv[++i]);
    } else if (flag == "--stores" && hasValue) {
      const std::string stores = argv[++i];
      if (stores != "app" && stores != "off-main") return false;
      g_settings.offMainStores = stores == "off-main";
    } else if (flag == "--sandbox-flag" && hasValue) {
      g_settings.sandboxFlags.push_back(argv[++i]);
    } else if (flag == "--refused") {
      g_settings.refused = true;
    } else if (flag == "--trace-long-tasks") {
      g_settings.traceLongTasks = true;
    } else if (flag == "--sandbox" && hasValue) {
      g_settings.sandbox = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return g_settings.seconds > 0 && g_settings.messages >= 0 && g_settings.inFlight >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parseFlags(argc, argv)) {
    std::fprintf(stderr,
                 "usage: main_thread_budget_bench [--seconds S] [--messages N] [--in-flight N] "
                 "[--delay-ms N] [--connections N] [--stores app|off-main] [--trace-long-tasks] "
                 "[--sandbox-flag FLAG]... [--refused] [--sandbox PATH] [benchmark flags]\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
