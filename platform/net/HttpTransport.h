// File: HttpTransport.h
//
// The HTTP client that the SDK's form posts go through. An implementation
// runs transfers on threads of its own and calls each completion exactly
// once, on one of those threads (never inline inside send()).
//
// makeCurlTransport() is the libcurl implementation: one multi handle driven
// by one worker thread, TLS peer and host verification always on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct HttpRequest {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;
  std::string body;
  // The transfer fails when no data has arrived for this long.
  double no_data_timeout_seconds = 15.0;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The platform's error value: a domain, an integer code and a description.
struct HttpError {
  std::string domain;
  long code = 0;
  std::string description;
};

using HttpCompletion = std::function<void(std::optional<HttpResponse>, std::optional<HttpError>)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Any thread. Starts the transfer and returns at once.
  virtual void send(HttpRequest request, HttpCompletion completion) = 0;
};

struct CurlTransportOptions {
  // Trusted CA certificates in PEM, in place of the system store (tests).
  std::optional<std::string> ca_file;
  // Connections opened to one host at most; transfers beyond them wait in
  // the transport for a free (kept-alive) connection. 0 means no limit.
  long max_host_connections = 8;
};

std::shared_ptr<HttpTransport> makeCurlTransport(CurlTransportOptions options = {});

}  // namespace platform
