// File: CurlTransport.h
//
// The libcurl implementation of platform::HttpTransport: one multi handle
// driven by one worker thread, any number of transfers in flight at once.
// Made by platform::makeCurlTransport(); callers only see HttpTransport.
//
//   env.set<platform::HttpTransport>(platform::makeCurlTransport({.ca_file = ca}));
//
// Contract:
//  - send() may be called from any thread (also from inside a completion);
//    it queues the transfer, wakes the worker and returns. It never calls
//    the completion itself.
//  - Every completion is called exactly once, on the worker thread, in the
//    order in which the transfers end.
//  - TLS peer and host verification are always on; the CA file option only
//    replaces the trusted roots. Only http and https URLs are fetched
//    (redirects included).
//  - "No data for N s" (HttpRequest::no_data_timeout_seconds) fails the
//    transfer with CURLE_OPERATION_TIMEDOUT when no byte has arrived for
//    that long, measured from the moment the connection is ready (waiting
//    for a free connection does not count); a slow but steady answer never
//    times out. Connecting (DNS, TCP, TLS handshake) is bounded by the same
//    interval. Fractions of a second are honoured. Zero or less: no limit.
//  - Errors are HttpError{domain "curl", code = the CURLcode, description =
//    curl's text for the code plus curl's detail message}. A URL text that
//    does not parse as an absolute http(s) URL (the empty text included)
//    fails with CURLE_URL_MALFORMAT or CURLE_UNSUPPORTED_PROTOCOL.
//  - Destruction stops the worker: transfers still queued or in flight are
//    completed with CURLE_ABORTED_BY_CALLBACK ("cancelled"), on the worker
//    thread, before the destructor returns. Destroying the transport from
//    inside one of its own completions is allowed; the worker then finishes
//    the cancellations after the destructor has returned.
#pragma once

#include <memory>
#include <thread>

#include "platform/net/HttpTransport.h"

namespace platform {

inline constexpr const char* kCurlErrorDomain = "curl";

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options);
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;
  ~CurlTransport() override;

  void send(HttpRequest request, HttpCompletion completion) override;

 private:
  struct State;  // shared with the worker, which may outlive this object
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace platform
