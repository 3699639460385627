#include "sdk/SDNetworkTool.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"

namespace talvor {

namespace {

using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;

// Reserved and unreserved characters of RFC 2396 besides letters and
// digits; everything else in a GET URL is percent-escaped.
constexpr const char* kURLKeptMarks =
    "-_.!~*'()"
    ";/?:@&=+$,";

struct NetworkSettings {
  std::atomic<double> timeout_interval{kSDNetworkTimeoutInterval};
};

NetworkSettings& settings() {
  // The environment keeps the singleton alive as long as it is installed.
  return *platform::Environment::current().singleton<NetworkSettings>(
      [] { return std::make_shared<NetworkSettings>(); });
}

HttpError nullURLError() {
  return HttpError{kSDNetworkErrorDomain, 0, kSDNetworkNullURLDescription};
}

void dropLast(std::string& text, char c) {
  if (!text.empty() && text.back() == c) text.pop_back();
}

std::string replacePlus(std::string text) {
  for (size_t at = text.find('+'); at != std::string::npos; at = text.find('+', at + 3))
    text.replace(at, 1, "%2B");
  return text;
}

bool keptInURL(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr(kURLKeptMarks, c) != nullptr);
}

std::string escapeURL(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 16);
  for (unsigned char c : text) {
    if (keptInURL(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string queryURL(const std::string& url, const platform::Json& parameters) {
  std::string text = url;
  if (text.empty() || text.back() != '?') text += '?';
  std::string pairs = SDNetworkTool::parseParams(parameters);
  dropLast(pairs, '&');
  return escapeURL(text + pairs);
}

// True when `body` cannot hold a JSON object or array: its first character
// after an optional byte-order mark and JSON white space is neither "{" nor
// "[". The reader would reject it too, but only after throwing inside, which
// costs the main thread some 10 us for each "ok" of the collect server.
bool surelyNoContainer(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const size_t first = body.find_first_not_of(" \t\n\r");
  return first == std::string_view::npos || (body[first] != '{' && body[first] != '[');
}

std::optional<platform::Json> parseAnswer(const std::string& body) {
  // Objects and arrays only; anything else (a bare string, "ok", HTML, an
  // empty body) is no parsed answer.
  if (surelyNoContainer(body)) return std::nullopt;
  return platform::readJson(body).value;
}

HttpRequest makeRequest(std::string method, std::string url, std::string body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.no_data_timeout_seconds = SDNetworkTool::timeoutInterval();
  return request;
}

// Sends `request` on the environment's transport and runs `handOn` with the
// outcome on the main queue. The queue belongs to the environment whose
// transport runs the request; an environment destroys its services (which
// ends every transfer) before its main queue, so the queue outlives the
// completion.
void send(HttpRequest request,
          std::function<void(std::optional<HttpResponse>, std::optional<HttpError>)> handOn) {
  platform::Environment& env = platform::Environment::current();
  platform::MainQueue* queue = &env.mainQueue();
  env.get<platform::HttpTransport>().send(
      std::move(request),
      // A transport calls this once, so the callbacks move on into the task.
      [queue, handOn = std::move(handOn)](std::optional<HttpResponse> response,
                                          std::optional<HttpError> error) mutable {
        queue->post([handOn = std::move(handOn), response = std::move(response),
                     error = std::move(error)]() mutable {
          handOn(std::move(response), std::move(error));
        });
      });
}

void sendWithBlocks(HttpRequest request, SDNetworkSuccessBlock success,
                    SDNetworkFailureBlock failure) {
  send(std::move(request),
       [success = std::move(success), failure = std::move(failure)](
           std::optional<HttpResponse> response, std::optional<HttpError> error) {
         if (error || !response) {
           if (failure) failure(error ? *error : HttpError{});
           return;
         }
         const std::optional<platform::Json> answer = parseAnswer(response->body);
         if (success) success(answer, response->body);
       });
}

void sendWithCompletion(HttpRequest request, SDNetworkCompletionBlock completion) {
  send(std::move(request),
       [completion = std::move(completion)](std::optional<HttpResponse> response,
                                            std::optional<HttpError> error) {
         if (!completion) return;
         if (error || !response) {
           completion(std::nullopt, std::nullopt, error ? *error : HttpError{});
           return;
         }
         const std::optional<platform::Json> answer = parseAnswer(response->body);
         completion(answer, response->body, std::nullopt);
       });
}

std::string postURL(const std::string& url) {
  std::string text = url;
  dropLast(text, '?');
  return text;
}

std::string postBody(const platform::Json& parameters) {
  std::string body = SDNetworkTool::parseParams(parameters);
  dropLast(body, '&');
  return body;
}

}  // namespace

void SDNetworkTool::POST(const std::optional<std::string>& url, const platform::Json& parameters,
                         SDNetworkSuccessBlock success, SDNetworkFailureBlock failure) {
  if (!url) {
    if (failure) failure(nullURLError());
    return;
  }
  sendWithBlocks(makeRequest("POST", postURL(*url), formBody(parameters)), std::move(success),
                 std::move(failure));
}

void SDNetworkTool::Post(const std::optional<std::string>& url, const platform::Json& parameters,
                         SDNetworkCompletionBlock completion) {
  if (!url) {
    if (completion) completion(std::nullopt, std::nullopt, nullURLError());
    return;
  }
  sendWithCompletion(makeRequest("POST", postURL(*url), postBody(parameters)),
                     std::move(completion));
}

void SDNetworkTool::GET(const std::optional<std::string>& url, const platform::Json& parameters,
                        SDNetworkSuccessBlock success, SDNetworkFailureBlock failure) {
  if (!url) {
    if (failure) failure(nullURLError());
    return;
  }
  sendWithBlocks(makeRequest("GET", queryURL(*url, parameters), ""), std::move(success),
                 std::move(failure));
}

void SDNetworkTool::Get(const std::optional<std::string>& url, const platform::Json& parameters,
                        SDNetworkCompletionBlock completion) {
  if (!url) {
    if (completion) completion(std::nullopt, std::nullopt, nullURLError());
    return;
  }
  sendWithCompletion(makeRequest("GET", queryURL(*url, parameters), ""), std::move(completion));
}

std::string SDNetworkTool::parseParams(const platform::Json& parameters) {
  std::string text;
  if (!parameters.is_object()) return text;
  text.reserve(parameters.size() * 32);
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    text += it.key();
    text += '=';
    if (it->is_string()) {
      text += it->get_ref<const std::string&>();  // its text form, without a copy
    } else {
      text += platform::textForm(*it);
    }
    text += '&';
  }
  return text;
}

std::string SDNetworkTool::formBody(const platform::Json& parameters) {
  return replacePlus(postBody(parameters));
}

void SDNetworkTool::setTimeoutInterval(double seconds) {
  settings().timeout_interval.store(seconds);
}

double SDNetworkTool::timeoutInterval() {
  return settings().timeout_interval.load();
}

void SDNetworkTool::URLSession(const void* /*session*/, const URLAuthenticationChallenge& challenge,
                               const ChallengeCompletionHandler& completionHandler) {
  if (!completionHandler) return;
  if (challenge.authenticationMethod == NSURLAuthenticationMethodServerTrust) {
    // The client then checks the chain and the host name by the system's rules.
    completionHandler(NSURLSessionAuthChallengeDisposition::kPerformDefaultHandling, std::nullopt);
  } else {
    completionHandler(NSURLSessionAuthChallengeDisposition::kCancelAuthenticationChallenge,
                      std::nullopt);
  }
}

}  // namespace talvor
