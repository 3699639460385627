// File: SandboxServer.h
//
// The local publisher server: the SDK server's init, order and
// login-verification paths, the collect server's four paths and, with a
// serve folder, the game content host, all on 127.0.0.1 only, over HTTP or
// (with a certificate and key) HTTPS.
//
// Every POST is read as the SDK's form body, its signature checked with the
// sandbox's own signer, and answered 200 with a JSON body whose "code" is
// 200 on acceptance; a refusal carries another code and a "msg" that says
// why ({"code":4001,"msg":"sign error"} for a bad signature). The device
// report is accepted with the plain text "ok". The misbehaviour settings of
// SandboxSettings shape the answers.
//
//   SandboxServer server(settings);
//   std::string error;
//   if (!server.bind(error)) { ... }
//   std::printf("PORT %d\n", server.port());
//   server.serve();  // until stop() from another thread
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Json.h"
#include "sandbox/SandboxOptions.h"
#include "sandbox/SandboxRecord.h"
#include "sandbox/SandboxSigning.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sandbox {

class SandboxServer {
 public:
  explicit SandboxServer(SandboxSettings settings);
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;
  ~SandboxServer();

  // Loads the TLS pair when set, opens the record file and binds 127.0.0.1.
  // False with `error` set when any of that fails. Call once, before serve().
  bool bind(std::string& error);

  // The bound port (valid after bind()).
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...".
  std::string baseUrl() const;

  // Serves on the calling thread until stop(); returns once every handler
  // has ended.
  void serve();

  // Any thread, any number of times: releases delayed and unanswered
  // requests and stops listening.
  void stop();

 private:
  struct Answer {
    std::string body;
    bool json = true;    // false: the body is plain text
    bool close = false;  // close the connection without answering
  };
  enum class Route { kInit, kOrder, kLogin, kDevice, kRunLog, kException, kRoleAction, kUnknown };

  void install();
  void handlePost(const httplib::Request& request, httplib::Response& response,
                  const std::string& body);
  Answer answerFor(Route route, const SandboxFields& fields, bool signatureOk);
  Answer answerInit(const SandboxFields& fields);
  Answer answerOrder(const SandboxFields& fields);
  Answer answerLogin(const SandboxFields& fields);
  Answer answerDevice();
  Answer answerRoleAction(const SandboxFields& fields);

  std::string issueAccessToken();
  bool isIssuedAccessToken(const std::string& token) const;
  bool faultApplies(const std::string& path) const;
  // Waits up to `d`; true when stop() came first.
  bool waitForStop(std::chrono::milliseconds d);
  // Ends the request's TCP connection so the client gets no answer at all.
  void closeConnectionOf(const httplib::Request& request) const;

  const SandboxSettings settings_;
  const std::string app_key_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<SandboxRecord> record_;
  int port_ = 0;

  std::atomic<int> inits_refused_{0};
  std::atomic<int> device_reports_refused_{0};

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;  // guarded by stop_mutex_
};

}  // namespace sandbox
