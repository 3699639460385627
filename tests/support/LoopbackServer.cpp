#include "tests/support/LoopbackServer.h"

#include <chrono>

namespace talvor_test {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), tls_(false) {
  // cpp-httplib writes the header and the body of an answer apart; with
  // Nagle's algorithm the body then waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
}

LoopbackServer::LoopbackServer(const std::filesystem::path& cert_chain,
                               const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert_chain.c_str(), key.c_str())), tls_(true) {
  server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::setThreadCount(size_t threads) {
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

bool LoopbackServer::start() {
  if (thread_.joinable() || !server_->is_valid()) return false;
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) return false;
  served_ = false;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    served_ = true;
  });
  // The socket already listens, but stop() only works once the accept loop
  // runs; wait for it so a quick stop() cannot be lost.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) return;
  // stop() is lost when it comes before the accept loop has started.
  while (!served_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace talvor_test
