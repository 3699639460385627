// File: LoopbackServer.h
//
// A cpp-httplib server on 127.0.0.1 and a free port, serving on a thread
// of its own, for tests that talk to a real HTTP(S) server. Register the
// handlers on server() before start(); stop() (or the destructor) ends the
// accept loop and waits for the handlers that are running, so a handler
// that blocks must be released first. It also waits for idle kept-alive
// connections to close (up to cpp-httplib's 5 s keep-alive time-out):
// destroy the clients (the transport) before the server.
//
//   talvor_test::LoopbackServer http;
//   http.server().Post("/v2/Device/cl", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("ok", "text/plain");
//   });
//   ASSERT_TRUE(http.start());
//   SDNetworkTool::POST(http.url("/v2/Device/cl"), ...);
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace talvor_test {

class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // HTTPS with a PEM certificate chain and its private key (see TestTls).
  LoopbackServer(const std::filesystem::path& cert_chain, const std::filesystem::path& key);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // Main thread, before start().
  httplib::Server& server() { return *server_; }
  // Before start(): how many requests are served at once (one per thread).
  void setThreadCount(size_t threads);

  // Binds and starts serving; returns once connections are accepted.
  // False when the server could not be made or bound.
  [[nodiscard]] bool start();
  // Idempotent.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" ("https://" for a TLS server).
  std::string url(const std::string& path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  const bool tls_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> served_{false};  // the accept loop has returned
};

}  // namespace talvor_test
