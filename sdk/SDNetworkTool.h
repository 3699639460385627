// File: SDNetworkTool.h
//
// The publisher SDK's HTTP client: turns a URL text and a parameter map into
// one request on the environment's platform::HttpTransport and hands the
// outcome to the main queue. It neither signs, nor retries, nor interprets
// the answer.
//
//   talvor::SDNetworkTool::POST(url, talvor::VXTools::sign(params),
//       [](const std::optional<platform::Json>& answer, const std::string& body) { ... },
//       [](const platform::HttpError& error) { ... });
//
// The transport is the environment's platform::HttpTransport service; it
// must be installed before the first request. Each request fails when no
// data has arrived for timeoutInterval() seconds: 15.0 unless set with
// setTimeoutInterval() (tests lower it; the value lives in the installed
// environment, so a fresh environment starts at 15.0 again).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/core/Json.h"
#include "platform/net/HttpTransport.h"

namespace talvor {

// The parsed answer (nullopt when the body is not a JSON object or array) and
// the raw body (possibly empty).
using SDNetworkSuccessBlock =
    std::function<void(const std::optional<platform::Json>& answer, const std::string& body)>;
using SDNetworkFailureBlock = std::function<void(const platform::HttpError& error)>;
// The parsed answer or nullopt, the raw body or nullopt, the error or nullopt.
using SDNetworkCompletionBlock = std::function<void(
    const std::optional<platform::Json>& answer, const std::optional<std::string>& body,
    const std::optional<platform::HttpError>& error)>;

inline constexpr const char* kSDNetworkErrorDomain = "Halvard_CustomErrorCodes";
inline constexpr const char* kSDNetworkNullURLDescription = "URL为空";
inline constexpr double kSDNetworkTimeoutInterval = 15.0;

// How an authentication challenge is answered.
enum class NSURLSessionAuthChallengeDisposition {
  kUseCredential,
  kPerformDefaultHandling,
  kCancelAuthenticationChallenge,
  kRejectProtectionSpace,
};
inline constexpr const char* NSURLAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";

struct URLAuthenticationChallenge {
  std::string authenticationMethod;
};
using ChallengeCompletionHandler =
    std::function<void(NSURLSessionAuthChallengeDisposition disposition,
                       const std::optional<std::string>& credential)>;

class SDNetworkTool {
 public:
  // Form post. Any thread. A null URL calls `failure` at once on the calling
  // thread and sends nothing; every other outcome reaches exactly one
  // callback on the main queue: `failure` with the transport's error, or
  // `success` with the parsed body and the raw body, whatever the HTTP
  // status. The callbacks are held until then and released after it; a
  // callback that is not given is not called. A URL text ending in "?" is
  // sent without that one character; otherwise the text is sent unchanged.
  static void POST(const std::optional<std::string>& url, const platform::Json& parameters,
                   SDNetworkSuccessBlock success, SDNetworkFailureBlock failure);
  // The form post without the "+" replacement, with one callback: (nullopt,
  // nullopt, error) for a null URL (at once, on the calling thread) and for
  // a transport error; (parsed or nullopt, body, nullopt) for an answer.
  static void Post(const std::optional<std::string>& url, const platform::Json& parameters,
                   SDNetworkCompletionBlock completion);
  // GET with the parameters in the query: "?" is appended unless the URL
  // text ends with one, then "key=value" pairs joined by "&"; the whole URL
  // text is then percent-escaped (UTF-8, upper-case hex) except for the
  // unreserved and reserved characters of RFC 2396. Outcomes as for POST.
  static void GET(const std::optional<std::string>& url, const platform::Json& parameters,
                  SDNetworkSuccessBlock success, SDNetworkFailureBlock failure);
  // The same GET with one callback, handed on as for Post.
  static void Get(const std::optional<std::string>& url, const platform::Json& parameters,
                  SDNetworkCompletionBlock completion);
  // "key=value&" for each pair, in the map's own order; nothing escaped.
  // Values in their text form (platform::textForm). Anything but an object
  // gives the empty text.
  static std::string parseParams(const platform::Json& parameters);
  // The body POST sends: parseParams() without its last "&", every "+" as
  // "%2B", nothing else escaped.
  static std::string formBody(const platform::Json& parameters);

  // Any thread. The "no data" interval of requests made from now on, in
  // seconds (kSDNetworkTimeoutInterval by default).
  static void setTimeoutInterval(double seconds);
  static double timeoutInterval();

  // Answers an authentication challenge: server trust gets default handling,
  // every other method is cancelled; without a handler nothing is answered.
  void URLSession(const void* session, const URLAuthenticationChallenge& challenge,
                  const ChallengeCompletionHandler& completionHandler);
};

}  // namespace talvor
