// talvor-sandbox: the local publisher server for tests and the demo.
//
// Prints "PORT <n>" as its first stdout line once it listens, then serves
// until SIGTERM, SIGINT or --max-runtime, and exits 0. Usage errors exit 2,
// start-up failures 1. Messages go to stderr; stdout carries only the PORT
// line.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/SandboxOptions.h"
#include "sandbox/SandboxServer.h"

namespace {

// Time the server gets to let its handlers end once told to stop.
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kSignalPoll = std::chrono::milliseconds(100);

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  const sandbox::SandboxParseResult parsed = sandbox::SandboxOptions::parse(args);
  if (parsed.help) {
    std::fputs(sandbox::SandboxOptions::helpText().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "talvor-sandbox: %s (see --help)\n", parsed.error.c_str());
    return 2;
  }

  // Every thread made from here on inherits the mask, so only the watchdog
  // below ever takes these signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sandbox::SandboxServer server(parsed.settings);
  std::string error;
  if (!server.bind(error)) {
    std::fprintf(stderr, "talvor-sandbox: %s\n", error.c_str());
    return 1;
  }
  std::printf("PORT %d\n", server.port());
  std::fflush(stdout);
  std::fprintf(stderr, "talvor-sandbox: serving %s for at most %d s\n", server.baseUrl().c_str(),
               parsed.settings.maxRuntimeSeconds);

  std::mutex mutex;
  std::condition_variable served_cv;
  bool served = false;  // guarded by mutex

  std::thread watchdog([&] {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(parsed.settings.maxRuntimeSeconds);
    const timespec poll{0, std::chrono::nanoseconds(kSignalPoll).count()};
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (served) return;
      }
      if (sigtimedwait(&stopSignals, nullptr, &poll) > 0) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "talvor-sandbox: run-time limit reached\n");
        break;
      }
    }
    server.stop();
    std::unique_lock<std::mutex> lock(mutex);
    if (!served_cv.wait_for(lock, kStopGrace, [&] { return served; })) {
      // A handler that does not end must not keep the process alive.
      std::fprintf(stderr, "talvor-sandbox: handlers did not end; exiting\n");
      std::_Exit(0);
    }
  });

  server.serve();
  {
    std::lock_guard<std::mutex> lock(mutex);
    served = true;
  }
  served_cv.notify_all();
  watchdog.join();
  return 0;
}
