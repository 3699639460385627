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
  // thread; every other outcome reaches exactly one callback on the main queue.
  static void POST(const std::optional<std::string>& url, const platform::Json& parameters,
                   SDNetworkSuccessBlock success, SDNetworkFailureBlock failure);
  // The form post without the "+" replacement, with one callback.
  static void Post(const std::optional<std::string>& url, const platform::Json& parameters,
                   SDNetworkCompletionBlock completion);
  // GET with the parameters in the query.
  static void GET(const std::optional<std::string>& url, const platform::Json& parameters,
                  SDNetworkSuccessBlock success, SDNetworkFailureBlock failure);
  static void Get(const std::optional<std::string>& url, const platform::Json& parameters,
                  SDNetworkCompletionBlock completion);
  // "key=value&" for each pair, in the map's own order; nothing escaped.
  static std::string parseParams(const platform::Json& parameters);

  // Answers an authentication challenge: server trust gets default handling,
  // every other method is cancelled; without a handler nothing is answered.
  void URLSession(const void* session, const URLAuthenticationChallenge& challenge,
                  const ChallengeCompletionHandler& completionHandler);
};

}  // namespace talvor
