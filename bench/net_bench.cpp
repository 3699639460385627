// The SDK's form posts: building the body of a signed 17-field request, and
// 1,000 posts in flight at once against a loopback server, with the longest
// main-thread task measured (the main thread must never be blocked).
//
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTALVOR_BENCH=ON
//   cmake --build build/release --target net_bench && build/release/bench/net_bench
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/core/Environment.h"
#include "platform/net/HttpTransport.h"
#include "sdk/SDNetworkTool.h"

namespace {

using platform::Json;
using talvor::SDNetworkTool;

// A request as the signing leaves it: texts, integers, a float, non-ASCII
// text, a "+" to escape, and the signature.
Json seventeenFields() {
  return Json{
      {"app_id", "10086"},
      {"cch_id", "3"},
      {"md_id", "7"},
      {"sdk_version", "2.4.1"},
      {"run_id", "1718000000-5F2C8E1A-0B7D-4C1E-9A3F-6D2B8C4E1F00"},
      {"net_state", "WIFI"},
      {"time", 1718000000},
      {"device_id", "0f3c9a7e5b2d4c6e8a1b3d5f7e9c2a4b"},
      {"idfa", "5F2C8E1A-0B7D-4C1E-9A3F-6D2B8C4E1F00"},
      {"idfv", "A1B2C3D4-E5F6-4789-ABCD-EF0123456789"},
      {"os_version", "16.5"},
      {"device", "iPhone14,2"},
      {"money", 6.0},
      {"subject", "60钻石+礼包"},
      {"role_name", "风之子"},
      {"ext", "{\"server\":\"s1\",\"vip\":3}"},
      {"sign", "9e107d9d372bb6826bd81d3542a419d6"},
  };
}

void BM_FormBody17Fields(benchmark::State& state) {
  const Json parameters = seventeenFields();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = SDNetworkTool::formBody(parameters);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FormBody17Fields);

// 1,000 posts issued from the main thread at once; each iteration ends when
// every success callback has run on the main queue.
void BM_Post1000InFlight(benchmark::State& state) {
  constexpr int kPosts = 1000;
  std::string pattern = (std::filesystem::temp_directory_path() / "net-bench-XXXXXX").string();
  const std::filesystem::path data = mkdtemp(pattern.data());
  platform::Environment::install(
      std::make_unique<platform::Environment>(platform::MainQueue::Mode::kRealTime, data));
  platform::Environment& env = platform::Environment::current();

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.Post("/v2/Device/cl", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v2/Device/cl";

  env.set<platform::HttpTransport>(platform::makeCurlTransport());

  platform::Duration longest_task{0};
  double tasks = 0;
  double tasks_over_100us = 0;
  env.mainQueue().setTaskObserver([&](platform::Duration, platform::Duration ran_for) {
    longest_task = std::max(longest_task, ran_for);
    ++tasks;
    if (ran_for > std::chrono::microseconds(100)) ++tasks_over_100us;
  });

  const Json parameters = seventeenFields();
  double longest_issue_ms = 0;
  int failures = 0;
  for (auto _ : state) {
    int done = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kPosts; ++i) {
      SDNetworkTool::POST(
          url, parameters, [&](const std::optional<Json>&, const std::string&) { ++done; },
          [&](const platform::HttpError&) {
            ++done;
            ++failures;
          });
    }
    const std::chrono::duration<double, std::milli> issued =
        std::chrono::steady_clock::now() - started;
    longest_issue_ms = std::max(longest_issue_ms, issued.count());
    if (!env.mainQueue().runUntil([&] { return done == kPosts; }, std::chrono::seconds(30))) {
      state.SkipWithError("posts did not complete within 30 s");
      break;
    }
  }
  state.counters["posts"] = kPosts;
  state.counters["failures"] = failures;
  state.counters["issue_1000_ms"] = longest_issue_ms;
  state.counters["main_tasks"] = tasks;
  state.counters["main_tasks_over_100us"] = tasks_over_100us;
  state.counters["longest_main_task_us"] =
      std::chrono::duration<double, std::micro>(longest_task).count();

  env.mainQueue().setTaskObserver(nullptr);
  env.set<platform::HttpTransport>(nullptr);  // closes the connections first
  server.stop();
  serving.join();
  platform::Environment::uninstall();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
}
// With the transport's default of 8 connections per host. Far more
// connections than the server has threads (16) only add waiting: cpp-httplib
// holds a thread per kept-alive connection, and its listen backlog of 5 drops
// connection attempts when there is no limit at all.
BENCHMARK(BM_Post1000InFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
