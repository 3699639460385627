/*
 * Runs HTTP transfers on one worker thread around a curl multi handle. send() puts a Transfer in a
 * mutex-guarded queue and wakes the worker, whose loop in run() takes the queue, starts the
 * transfers, lets curl work, reports what ended, checks the watchdogs and sleeps in
 * curl_multi_poll. A started transfer lives in the active map and leaves it through finish(); one
 * that fails to start, or is cancelled while queued, goes straight to complete(). The curl
 * callbacks run inside curl_multi_perform on the same worker, so the Transfer fields they touch
 * need no lock.
 */
#include "platform/net/CurlTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/Log.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kCancelledDetail = "cancelled: the transport was shut down";
// The worker wakes at least this often, so the "no data" watchdog is checked
// even when curl has no timer of its own.
constexpr long kMaxPollMilliseconds = 1000;

void globalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Joins curl's text for the code and the detail: CURLE_OPERATION_TIMEDOUT with "no data received
// for 15 seconds" becomes "Timeout was reached: no data received for 15 seconds". An empty detail
// leaves curl's text alone.
HttpError curlError(CURLcode code, const std::string& detail) {
  std::string description = curl_easy_strerror(code);
  if (!detail.empty()) description += ": " + detail;
  return HttpError{kCurlErrorDomain, static_cast<long>(code), std::move(description)};
}

// Curl is handed raw pointers to this object, its error buffer and its request body, so a started
// Transfer must keep its address. It is passed around by unique_ptr for that reason.
struct Transfer {
  HttpRequest request;
  HttpCompletion completion;
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  // The "no data" watchdog (worker thread only).
  bool watched = false;
  bool connected = false;
  Clock::time_point last_data{};
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;

  ~Transfer() {
    // The easy handle goes first, because it still refers to the URL handle and the header list.
    if (easy) curl_easy_cleanup(easy);
    if (url) curl_url_cleanup(url);
    if (headers) curl_slist_free_all(headers);
  }
};

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->body.append(data, size * count);
  transfer->last_data = Clock::now();
  // Any other count would make curl abort the transfer with a write error.
  return size * count;
}

size_t onHeader(char*, size_t size, size_t count, void* context) {
  static_cast<Transfer*>(context)->last_data = Clock::now();
  return size * count;
}

int onProgress(void* context, curl_off_t down, curl_off_t, curl_off_t up, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  // Curl also calls this when nothing has moved, so only a changed count restarts the idle clock.
  // Uploaded bytes count too: a long post is not idle while it is still being sent.
  if (down != transfer->last_down || up != transfer->last_up) {
    transfer->last_down = down;
    transfer->last_up = up;
    transfer->last_data = Clock::now();
  }
  return 0;
}

// Called once the connection is up (new or reused): the watchdog starts here,
// so waiting for a free connection does not count as "no data".
int onConnected(void* context, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->connected = true;
  transfer->last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Exceptions from the completion end here; one that escaped would unwind run() and stop the worker
// for all other transfers. An empty completion is skipped, since calling it would throw.
void complete(Transfer& transfer, std::optional<HttpResponse> response,
              std::optional<HttpError> error) {
  HttpCompletion completion = std::move(transfer.completion);
  if (!completion) return;
  try {
    completion(std::move(response), std::move(error));
  } catch (const std::exception& e) {
    log(std::string("CurlTransport: completion threw: ") + e.what());
  } catch (...) {
    log("CurlTransport: completion threw");
  }
}

}  // namespace

// Owned jointly by the transport and the worker's lambda. Apart from the two members under the
// mutex, the mutable state belongs to the worker; other threads touch multi only through
// curl_multi_wakeup, which curl allows from any thread.
struct CurlTransport::State {
  explicit State(CurlTransportOptions opts) : options(std::move(opts)) {
    globalInitOnce();
    multi = curl_multi_init();
    if (!multi) {
      std::fprintf(stderr, "platform::CurlTransport: curl_multi_init failed\n");
      std::abort();
    }
    if (options.max_host_connections > 0)
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, options.max_host_connections);
  }
  // When run() returns normally, active is empty, so no easy handle is still attached here.
  ~State() { curl_multi_cleanup(multi); }

  void run();
  // Worker thread. Makes the easy handle; on failure completes the transfer.
  bool start(Transfer& transfer);
  void finish(CURL* easy, std::optional<HttpError> error);
  long pollMilliseconds() const;
  void checkWatchdogs();

  const CurlTransportOptions options;
  CURLM* multi = nullptr;

  // Never held while a completion runs: a completion may call send(), which locks it again.
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> queued;  // guarded by mutex
  bool stopping = false;                         // guarded by mutex

  // Keyed by easy handle, so that a message from curl leads back to its transfer.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;  // worker thread only
};

// Returns true once the handle is attached to multi, and the caller must then put the transfer
// into active. On false the completion has already been called and the caller just drops the
// transfer.
bool CurlTransport::State::start(Transfer& t) {
  const HttpRequest& request = t.request;
  // The comparison is exact, so "get" is refused like any unknown method.
  if (request.method != "GET" && request.method != "POST") {
    complete(t, std::nullopt,
             curlError(CURLE_UNSUPPORTED_PROTOCOL, "unsupported method " + request.method));
    return false;
  }
  t.url = curl_url();
  t.easy = curl_easy_init();
  // If only one of the two was made, the Transfer's destructor still frees it.
  if (!t.url || !t.easy) {
    complete(t, std::nullopt, curlError(CURLE_OUT_OF_MEMORY, ""));
    return false;
  }
  // No scheme guessing: a text without "http://" or "https://" is no URL.
  const CURLUcode parsed = curl_url_set(t.url, CURLUPART_URL, request.url.c_str(), 0);
  if (parsed != CURLUE_OK) {
    // "example.com/x" has no scheme and gives CURLE_URL_MALFORMAT; a scheme curl does not know
    // gives CURLE_UNSUPPORTED_PROTOCOL.
    const CURLcode code =
        parsed == CURLUE_UNSUPPORTED_SCHEME ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT;
    complete(t, std::nullopt, curlError(code, curl_url_strerror(parsed)));
    return false;
  }

  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_CURLU, t.url);
  // The parse above accepts any scheme this curl was built with, such as ftp. These two lists
  // narrow that to http and https, for the first request and for redirects.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Without this curl may use signals for its timeouts, which does not work in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

  if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The explicit length lets a body contain zero bytes; curl would otherwise measure it with
    // strlen and stop at the first one.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Curl keeps this pointer without copying, so the body must stay unchanged as long as the
    // transfer runs.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
    // curl would hold larger bodies back for a "100 Continue" first; that
    // only adds a round trip (or a 1 s wait) to a small form post.
    t.headers = curl_slist_append(nullptr, "Expect:");
    // A name with nothing after the colon removes that header. No Content-Type is set, so curl
    // sends its default for posts, application/x-www-form-urlencoded.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  // "No data for N s" is watched here rather than with CURLOPT_LOW_SPEED_TIME:
  // curl averages the speed over a window of up to 5 s that includes the
  // uploaded body, so a stalled answer to a post would only be noticed
  // seconds late, and it counts whole seconds only.
  const double interval = request.no_data_timeout_seconds;
  // Without a usable interval the transfer is not watched, and connecting keeps curl's own default
  // timeout.
  if (interval > 0 && std::isfinite(interval)) {
    // Rounded up, because 0 would select curl's default: 1.5 s gives 1500 ms, and 0.0004 s gives 1
    // ms.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, std::ceil(interval * 1000))));
    t.watched = true;
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  }

  const CURLMcode added = curl_multi_add_handle(multi, e);
  if (added != CURLM_OK) {
    complete(t, std::nullopt, curlError(CURLE_FAILED_INIT, curl_multi_strerror(added)));
    return false;
  }
  return true;
}

// The local unique_ptr keeps the transfer alive until its completion has returned. The handle must
// leave multi before the Transfer's destructor cleans it up. A handle that is not in active is
// ignored.
void CurlTransport::State::finish(CURL* easy, std::optional<HttpError> error) {
  auto found = active.find(easy);
  if (found == active.end()) return;
  std::unique_ptr<Transfer> transfer = std::move(found->second);
  active.erase(found);
  curl_multi_remove_handle(multi, easy);
  if (error) {
    complete(*transfer, std::nullopt, std::move(error));
    return;
  }
  // Any HTTP status is a response, not an error: a 404 arrives here with its body.
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  complete(*transfer, HttpResponse{status, std::move(transfer->body)}, std::nullopt);
}

void CurlTransport::State::checkWatchdogs() {
  const auto now = Clock::now();
  // Collected first and finished afterwards, because finish() erases from active and would
  // invalidate the iterator of the loop.
  std::vector<CURL*> expired;
  for (const auto& [easy, t] : active) {
    if (!t->watched || !t->connected) continue;
    const std::chrono::duration<double> idle = now - t->last_data;
    if (idle.count() >= t->request.no_data_timeout_seconds) expired.push_back(easy);
  }
  for (CURL* easy : expired) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "no data received for %g seconds",
                  active[easy]->request.no_data_timeout_seconds);
    finish(easy, curlError(CURLE_OPERATION_TIMEDOUT, detail));
  }
}

// Time until the nearest watchdog deadline, at most kMaxPollMilliseconds. With a 15 s interval and
// 14.2 s idle it is 800 ms; a deadline already past gives 0.
long CurlTransport::State::pollMilliseconds() const {
  long wait = kMaxPollMilliseconds;
  const auto now = Clock::now();
  for (const auto& [easy, t] : active) {
    if (!t->watched || !t->connected) continue;
    const auto deadline =
        t->last_data + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(t->request.no_data_timeout_seconds));
    // Rounded up so the worker does not wake just before the deadline: 0.4 ms left would otherwise
    // become 0 and make it spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    wait = std::min<long>(wait, std::max<long>(left, 0));
  }
  return wait;
}

void CurlTransport::State::run() {
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> incoming;
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Taking the whole queue at once keeps the lock short and lets the completions below run
      // without it.
      incoming.swap(queued);
      stop = stopping;
    }
    if (stop) {
      // Completions may queue new transfers; cancel until none is left.
      for (;;) {
        // A copy of the keys, since each finish() erases an entry of active.
        std::vector<CURL*> running;
        for (const auto& entry : active) running.push_back(entry.first);
        for (CURL* easy : running)
          finish(easy, curlError(CURLE_ABORTED_BY_CALLBACK, kCancelledDetail));
        for (auto& t : incoming)
          complete(*t, std::nullopt, curlError(CURLE_ABORTED_BY_CALLBACK, kCancelledDetail));
        incoming.clear();
        std::lock_guard<std::mutex> lock(mutex);
        // Checked under the lock after a round of completions, so a transfer queued by one of them
        // is cancelled in the next round.
        if (queued.empty()) return;
        incoming.swap(queued);
      }
    }
    for (auto& t : incoming) {
      Transfer& transfer = *t;
      // Moving the unique_ptr leaves the Transfer where it is, so the pointers given to curl stay
      // valid.
      if (start(transfer)) active.emplace(transfer.easy, std::move(t));
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Result and handle are copied out now: the message is no longer valid once finish() removes
      // the handle from multi.
      const CURLcode result = message->data.result;
      CURL* easy = message->easy_handle;
      std::optional<HttpError> error;
      if (result != CURLE_OK) {
        auto found = active.find(easy);
        // The detail text lives in the transfer, so it must be read before finish() destroys it.
        error = curlError(result, found != active.end() ? found->second->error : "");
      }
      finish(easy, std::move(error));
    }
    // Runs after the finished transfers are collected, so one that ended in this pass reports its
    // own result and not a timeout.
    checkWatchdogs();
    // A wakeup sent before this call starts is not lost; it makes the poll return at once. Curl
    // also returns earlier when one of its own timers is due.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(pollMilliseconds()), nullptr);
  }
}

CurlTransport::CurlTransport(CurlTransportOptions options)
    : state_(std::make_shared<State>(std::move(options))) {
  // The lambda's copy of state_ keeps the State alive when the transport is destroyed from a
  // completion. An exception leaving the thread function would end the process, hence the
  // handlers.
  worker_ = std::thread([state = state_] {
    try {
      state->run();
    } catch (const std::exception& e) {
      log(std::string("CurlTransport: worker stopped: ") + e.what());
    } catch (...) {
      log("CurlTransport: worker stopped");
    }
  });
}

CurlTransport::~CurlTransport() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Set before the wakeup, so the worker finds it on its next pass.
    state_->stopping = true;
  }
  curl_multi_wakeup(state_->multi);
  // A completion on the worker may drop the last reference to the transport, and a thread cannot
  // join itself.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();  // the worker holds the state and ends by itself
  } else {
    worker_.join();
  }
}

void CurlTransport::send(HttpRequest request, HttpCompletion completion) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queued.push_back(std::move(transfer));
  }
  curl_multi_wakeup(state_->multi);
}

std::shared_ptr<HttpTransport> makeCurlTransport(CurlTransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace platform
