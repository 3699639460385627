/*
 * Runs a local HTTP or HTTPS server that answers an SDK's init, login, order and reporting calls
 * and can misbehave on request. bind() must succeed first: it creates the server, opens the record
 * file, installs the handlers and takes the port; serve() then blocks until stop(). A POST flows
 * through handlePost, which parses and verifies the form, gets an answer from answerFor, applies
 * the configured faults, records the request and then replies. Handlers run on several threads and
 * share the unchanging settings, the refusal counters, the locked record and the stop flag.
 */
#include "sandbox/SandboxServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <httplib.h>

#include "platform/core/Crypto.h"
#include "platform/core/TextForm.h"
#include "sandbox/SandboxAuthcode.h"
#include "sandbox/SandboxForm.h"

namespace sandbox {

namespace {

constexpr const char* kInitPath = "/sdk/v1/init/_do";
constexpr const char* kOrderPath = "/sdk/v1/order/_create";
constexpr const char* kLoginPath = "/sdk/v1/user/_login";
constexpr const char* kDevicePath = "/v2/Device/cl";
constexpr const char* kRunLogPath = "/v2/SdkRunLog/cl";
constexpr const char* kExceptionPath = "/v2/SdkRunLog/exceptions";
constexpr const char* kRoleActionPath = "/v2/Game/roleActionCl";

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kDeviceAccepted = "ok";
constexpr const char* kNonJsonPage =
    "<html><head><title>502 Bad Gateway</title></head><body>talvor-sandbox: this answer is "
    "not JSON</body></html>";
constexpr size_t kHugeBodySize = 1024 * 1024;
// Used twice: as the library's own limit and in the content reader that collects POST bodies.
constexpr size_t kMaxRequestBody = 8 * 1024 * 1024;
constexpr time_t kKeepAliveSeconds = 1;

// These go into the "code" member of the answer body, not into the HTTP status; the unknown-path
// code alone serves as both.
constexpr int kAccepted = 200;
constexpr int kSignError = 4001;
constexpr int kMissingField = 4002;
constexpr int kUnknownToken = 4003;
constexpr int kBadLoginData = 4004;
constexpr int kBadRoleAction = 4005;
constexpr int kRefusedBySetting = 5000;
constexpr int kUnknownPath = 404;

constexpr const char* kTokenPrefix = "sbx";
constexpr size_t kTokenNonceLength = 16;
constexpr size_t kTokenTagLength = 16;

// The lists ask for presence only: a field sent with an empty value is not missing.
const std::vector<std::string> kInitRequired = {"tm", "app_id", "cch_id", "md_id"};
const std::vector<std::string> kOrderRequired = {
    "tm", "app_id", "cch_id", "md_id", "device_id", "access_token", "order_money", "app_order_no"};
const std::vector<std::string> kLoginRequired = {"tm",    "app_id",    "cch_id",
                                                 "md_id", "device_id", "cch_login_data"};
const std::vector<std::string> kRoleRequired = {"action", "role_info", "uinfo"};

// Form fields can carry bytes that are not UTF-8. The replace handler writes U+FFFD for them,
// where the default handler would throw. "data" is left out entirely when the pointer is null.
std::string answerText(int code, const std::string& msg, const platform::Json* data = nullptr) {
  platform::Json answer = {{"code", code}, {"msg", msg}};
  if (data) answer["data"] = *data;
  return answer.dump(-1, ' ', false, platform::Json::error_handler_t::replace);
}

std::optional<std::string> field(const SandboxFields& fields, const std::string& key) {
  const auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

// Reports the first gap in the order of the list, so the message for a given request is
// repeatable.
std::optional<std::string> firstMissing(const SandboxFields& fields,
                                        const std::vector<std::string>& required) {
  for (const auto& key : required) {
    if (!fields.count(key)) return key;
  }
  return std::nullopt;
}

std::string randomHex(size_t count) {
  // One generator per thread, so handlers need no lock to draw from it.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(kDigits[generator() % 16]);
  return out;
}

platform::Json fieldsJson(const SandboxFields& fields) {
  platform::Json out = platform::Json::object();
  for (const auto& [key, value] : fields) out[key] = value;
  return out;
}

// Parsing is told not to throw, because plain text and HTML pages are passed in here as well.
std::optional<int> codeOf(const std::string& body) {
  auto parsed = platform::Json::parse(body, nullptr, false);
  const platform::Json* code = platform::member(parsed, "code");
  if (!code || !code->is_number_integer()) return std::nullopt;
  return code->get<int>();
}

// The library hands handlers no socket, so a connection is found among the
// process's descriptors by its local port and its peer, and shut down; the
// library then fails to read or write on it and closes it. The descriptor
// is not closed here: it still belongs to the library.
void shutdownConnections(int localPort,
                         const std::function<bool(const std::string&, int)>& matchesPeer) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    const int fd = static_cast<int>(number);
    // Skips "." and "..", which are not numbers, and the descriptor of this directory stream
    // itself.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat st {};
    // Other threads may close a descriptor during the scan, so a failing call here or below just
    // moves on to the next entry.
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Comparing the local port picks out the server's side of a connection. A client socket in the
    // same process has this port as its peer, so it is passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != localPort) {
      continue;
    }
    sockaddr_in peer{};
    length = sizeof peer;
    // The listening socket has the same local port but no peer; getpeername fails on it, which
    // keeps it out of the shutdown.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    // Shutting down both directions also wakes a thread that is blocked reading from or writing to
    // this socket.
    if (matchesPeer(address, ntohs(peer.sin_port))) shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

}  // namespace

// app_key_ is read from settings_, not from the moved-from parameter, so settings_ must stay
// declared before app_key_ in the class.
SandboxServer::SandboxServer(SandboxSettings settings)
    : settings_(std::move(settings)), app_key_(settings_.appKey.value_or(std::string())) {}

SandboxServer::~SandboxServer() = default;

// The port is the real one only after bind() has succeeded, so callers must not ask earlier.
std::string SandboxServer::baseUrl() const {
  return std::string(server_ && settings_.tlsCert ? "https" : "http") + "://" + kHost + ":" +
         std::to_string(port_);
}

bool SandboxServer::bind(std::string& error) {
  if (settings_.tlsCert) {
    // tlsKey is dereferenced without a test: settings must carry both TLS files or neither, as the
    // option parser's final check demands.
    auto tls =
        std::make_unique<httplib::SSLServer>(settings_.tlsCert->c_str(), settings_.tlsKey->c_str());
    if (!tls->is_valid()) {
      error = "cannot load the TLS certificate \"" + *settings_.tlsCert + "\" and key \"" +
              *settings_.tlsKey + "\"";
      return false;
    }
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  record_ = std::make_unique<SandboxRecord>(settings_.recordFile.value_or(std::string()));
  // An unset record file becomes an empty path, for which ok() is true, so the dereference in the
  // message is reached only when a path was given.
  if (!record_->ok()) {
    error = "cannot open the record file \"" + *settings_.recordFile + "\"";
    return false;
  }
  if (settings_.serveDir) {
    // With an error code the folder test returns false for an unreadable path instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(*settings_.serveDir, ec) ||
        !server_->set_mount_point("/", *settings_.serveDir)) {
      error = "cannot serve the folder \"" + *settings_.serveDir + "\"";
      return false;
    }
  }
  // Handlers, limits and the thread pool must be in place before the port is taken and requests
  // are served.
  install();
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(kHost);
  } else {
    // A failed fixed bind becomes -1, so one test below covers both ways of binding.
    port_ = server_->bind_to_port(kHost, settings_.port) ? settings_.port : -1;
  }
  if (port_ <= 0) {
    error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(settings_.port);
    return false;
  }
  return true;
}

// Needs a successful bind(), which creates server_ and takes the port; it returns when the server
// stops.
void SandboxServer::serve() {
  server_->listen_after_bind();
}

void SandboxServer::stop() {
  {
    // The flag changes under the mutex so that a waiter cannot test it, miss the notification and
    // then sleep on. It is raised before the server is stopped, because handlers held in
    // waitForStop must return before their threads can end.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (!server_) return;
  server_->stop();
  // Idle keep-alive connections would hold their threads until they time
  // out; cut them so the server ends at once.
  shutdownConnections(port_, [](const std::string&, int) { return true; });
}

// True means the server is stopping, false that the time ran out. The flag is not lowered again,
// so calls after stop() return at once.
bool SandboxServer::waitForStop(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  return stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void SandboxServer::install() {
  const size_t threads = static_cast<size_t>(settings_.threads);
  // The library takes ownership of the pool. A request that is delayed or held unanswered occupies
  // one of these threads all the while, so the thread count also limits how many can be held.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  server_->set_payload_max_length(kMaxRequestBody);

  // Requests that reach no POST handler (file reads, unknown methods) are
  // recorded here, before routing.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    // POST requests are left out because handlePost writes their line; recording them here too
    // would give two lines for one request.
    if (request.method != "POST") {
      platform::Json query = platform::Json::object();
      for (const auto& [key, value] : request.params) query[key] = value;
      record_->write({{"method", request.method},
                      {"path", request.path},
                      {"fields", query},
                      {"body", ""},
                      {"signature_ok", nullptr},
                      {"answer", nullptr},
                      {"code", nullptr}});
    }
    // Lets routing go on, so a GET still reaches the mounted folder.
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Bodies are read through a content reader: the library's own form
  // reading refuses form bodies above 8 KiB, which the SDK may send.
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    std::string body;
    reader([&body](const char* data, size_t length) {
      body.append(data, length);
      // Returning false makes the library stop reading, which bounds the memory one body can take.
      return body.size() <= kMaxRequestBody;
    });
    handlePost(request, response, body);
  });
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handlePost(request, response, request.body);
  });
}

// The answer is worked out before any fault is applied, so a route's effects, such as using up one
// init refusal, take place even when the client then gets no answer.
void SandboxServer::handlePost(const httplib::Request& request, httplib::Response& response,
                               const std::string& body) {
  static const std::vector<std::pair<std::string, Route>> kRoutes = {
      {kInitPath, Route::kInit},
      {kOrderPath, Route::kOrder},
      {kLoginPath, Route::kLogin},
      {kDevicePath, Route::kDevice},
      {kRunLogPath, Route::kRunLog},
      {kExceptionPath, Route::kException},
      {kRoleActionPath, Route::kRoleAction}};
  Route route = Route::kUnknown;
  for (const auto& [path, r] : kRoutes) {
    if (request.path == path) route = r;
  }

  const SandboxFields fields = SandboxForm::parse(body);
  const bool signatureOk = SandboxSigning::verify(fields, app_key_);
  Answer answer = answerFor(route, fields, signatureOk);

  // Unknown paths are exempt even when no fault path is set, so a mistyped path still gets its
  // plain 404 answer.
  const bool faulted = route != Route::kUnknown && faultApplies(request.path);
  platform::Json faults = platform::Json::array();
  std::string contentType = answer.json ? kJsonType : kTextType;
  // This comes from the login route's own setting and doesn't depend on the fault paths.
  if (answer.close) faults.push_back("closed");
  if (faulted && settings_.delayMs > 0) faults.push_back("delayed");
  if (faulted && settings_.neverAnswer) faults.push_back("never");
  // Replaces JSON answers only; the device route's plain "ok" passes unchanged.
  if (faulted && settings_.nonJson && answer.json) {
    answer.body = kNonJsonPage;
    contentType = kHtmlType;
    faults.push_back("non-json");
  }
  if (faulted && settings_.hugeBody) {
    answer.body.assign(kHugeBodySize, 'x');
    // Overwrites the first six filler characters, so the size stays exactly 1 MiB.
    std::copy_n(kNonJsonPage, 6, answer.body.begin());  // "<html>"
    contentType = kHtmlType;
    faults.push_back("huge");
  }
  if (faulted && settings_.truncateBody) faults.push_back("truncated");

  // Two cases leave the client without an answer: the route asked for a close, or the never-answer
  // fault applies to this path.
  const bool answered = !answer.close && !(faulted && settings_.neverAnswer);
  const bool huge = faulted && settings_.hugeBody;
  // The recorded answer is the body after the replacements above. A non-json run shows the HTML
  // page, and a truncated one shows the whole body, not the half that is sent.
  platform::Json line = {{"method", request.method},
                         {"path", request.path},
                         {"fields", fieldsJson(fields)},
                         {"body", body},
                         {"signature_ok", route == Route::kUnknown ? platform::Json(nullptr)
                                                                   : platform::Json(signatureOk)},
                         {"answer", answered && !huge ? platform::Json(answer.body) : nullptr},
                         {"code", nullptr}};
  if (answered) {
    if (const auto code = codeOf(answer.body)) line["code"] = *code;
  }
  if (!faults.empty()) line["fault"] = faults;
  // Must come before the waits below, and before the truncation branch moves the body out of
  // `answer`.
  record_->write(std::move(line));

  if (faulted && settings_.delayMs > 0) {
    // If the server stops during the delay, the connection is cut and the late answer is dropped;
    // otherwise the request goes on as usual.
    if (waitForStop(std::chrono::milliseconds(settings_.delayMs))) {
      closeConnectionOf(request);
      return;
    }
  }
  if (!answered) {
    // A close is carried out at once. For never-answer the year is only an upper bound: in
    // practice stop() ends the wait.
    if (!answer.close) waitForStop(std::chrono::hours(24 * 365));
    closeConnectionOf(request);
    return;
  }
  if (faulted && settings_.truncateBody) {
    // The library calls the provider after this handler has returned, so the body lives in a
    // shared pointer that the lambda holds.
    auto shared = std::make_shared<std::string>(std::move(answer.body));
    const size_t half = shared->size() / 2;
    // The full size is announced but only half is written. For a body of 101 bytes, half is 50:
    // the first call sends bytes 0 to 49, and the next, at offset 50, returns false and ends the
    // transfer.
    response.set_content_provider(shared->size(), contentType,
                                  [shared, half](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset >= half) return false;  // cut the answer off here
                                    sink.write(shared->data() + offset, half - offset);
                                    return true;
                                  });
    return;
  }
  // Refusals and signature errors also travel with HTTP status 200; the client learns of them from
  // "code" in the body.
  response.status = route == Route::kUnknown ? kUnknownPath : 200;
  response.set_content(answer.body, contentType);
}

SandboxServer::Answer SandboxServer::answerFor(Route route, const SandboxFields& fields,
                                               bool signatureOk) {
  // The order decides which error wins: an unknown path is reported whatever its signature, and a
  // bad signature before any field is looked at.
  if (route == Route::kUnknown) return {answerText(kUnknownPath, "unknown path")};
  if (!signatureOk) return {answerText(kSignError, "sign error")};
  switch (route) {
    case Route::kInit:
      return answerInit(fields);
    case Route::kOrder:
      return answerOrder(fields);
    case Route::kLogin:
      return answerLogin(fields);
    case Route::kDevice:
      return answerDevice();
    case Route::kRoleAction:
      return answerRoleAction(fields);
    // Log and exception reports need no more than a valid signature; their content is recorded but
    // not checked. kUnknown has already returned above.
    case Route::kRunLog:
    case Route::kException:
    case Route::kUnknown:
      break;
  }
  return {answerText(kAccepted, "ok")};
}

SandboxServer::Answer SandboxServer::answerInit(const SandboxFields& fields) {
  // Checked ahead of the counter, so an incomplete request doesn't use up one of the refusals.
  if (const auto missing = firstMissing(fields, kInitRequired)) {
    return {answerText(kMissingField, "missing field: " + *missing)};
  }
  // fetch_add returns the value before the increment. With a setting of 2, the first two calls see
  // 0 and 1 and are refused, and the third sees 2 and passes.
  if (inits_refused_.fetch_add(1) < settings_.refuseInit) {
    return {answerText(kRefusedBySetting, "init refused by --refuse-init")};
  }
  inits_refused_.store(settings_.refuseInit);  // keep the counter from growing without bound
  // The addresses carry the bound port, so a client finds the order and login paths even when the
  // port was picked freely.
  const std::string base = baseUrl();
  const platform::Json data = {{"api",
                                {{"pay", {{"cch_create_order", base + kOrderPath}}},
                                 {"user", {{"cch_login", base + kLoginPath}}}}}};
  return {answerText(kAccepted, "ok", &data)};
}

SandboxServer::Answer SandboxServer::answerOrder(const SandboxFields& fields) {
  if (const auto missing = firstMissing(fields, kOrderRequired)) {
    return {answerText(kMissingField, "missing field: " + *missing)};
  }
  // The at() calls in this method cannot throw, because firstMissing has confirmed the fields. The
  // token is tested before the refusal setting, so a foreign token gets its own code even when all
  // orders are to be refused.
  if (!isIssuedAccessToken(fields.at("access_token"))) {
    return {answerText(kUnknownToken, "access_token was not issued by this server")};
  }
  if (settings_.refuseOrder)
    return {answerText(kRefusedBySetting, "order refused by --refuse-order")};
  // The amount stays text throughout: "6" gives the id "sandbox.good.6" and comes back as money
  // "6". The two optional fields become empty texts when absent.
  const std::string money = fields.at("order_money");
  const platform::Json data = {
      {"cch_data",
       {{"good_id", "sandbox.good." + money},
        {"good_name", field(fields, "app_subject").value_or(std::string())},
        {"game_order_sn", fields.at("app_order_no")},
        {"money", money},
        {"remark", field(fields, "app_ext").value_or(std::string())}}}};
  return {answerText(kAccepted, "ok", &data)};
}

SandboxServer::Answer SandboxServer::answerLogin(const SandboxFields& fields) {
  if (const auto missing = firstMissing(fields, kLoginRequired)) {
    return {answerText(kMissingField, "missing field: " + *missing)};
  }
  const platform::Json loginData =
      platform::Json::parse(fields.at("cch_login_data"), nullptr, false);
  const auto token = platform::stringMember(loginData, "token");
  const auto superUserId = platform::stringMember(loginData, "super_user_id");
  // Malformed login data is answered with its own code even when a login fault is set, since both
  // settings are looked at further down.
  if (!token || token->empty() || !superUserId || superUserId->empty()) {
    return {answerText(kBadLoginData,
                       "cch_login_data must be a JSON object with the texts token and "
                       "super_user_id")};
  }
  if (settings_.failLogin) return {"", true, true};
  if (settings_.refuseLogin)
    return {answerText(kRefusedBySetting, "login refused by --refuse-login")};
  // The user id is whatever super_user_id the client sent; without a configured name, id "7"
  // becomes "player_7".
  const platform::Json user = {{"uid", *superUserId},
                               {"uname", settings_.uname.value_or("player_" + *superUserId)}};
  const std::string userText = user.dump(2, ' ', false, platform::Json::error_handler_t::replace);
  // The user info is enciphered under the app key, so answerRoleAction can later decode it without
  // any stored session.
  const platform::Json data = {
      {"access_token", issueAccessToken()},
      {"uinfo", SandboxAuthcode::toTransport(SandboxAuthcode::encode(userText, app_key_))}};
  return {answerText(kAccepted, "ok", &data)};
}

// Unlike the other counted route it checks no fields, and success is the plain text "ok" rather
// than a JSON object.
SandboxServer::Answer SandboxServer::answerDevice() {
  if (device_reports_refused_.fetch_add(1) < settings_.refuseDeviceReport) {
    return {answerText(kRefusedBySetting, "device report refused by --refuse-device-report")};
  }
  device_reports_refused_.store(settings_.refuseDeviceReport);
  return {kDeviceAccepted, false};
}

SandboxServer::Answer SandboxServer::answerRoleAction(const SandboxFields& fields) {
  if (const auto missing = firstMissing(fields, kRoleRequired)) {
    return {answerText(kMissingField, "missing field: " + *missing)};
  }
  // Reverses what answerLogin produced; decode accepts the transport form directly, so nothing
  // needs converting back.
  const auto user = SandboxAuthcode::decode(fields.at("uinfo"), app_key_);
  // A failed decode becomes a null value, so a wrong key and a wrong content end in the same
  // refusal below.
  const platform::Json userJson =
      user ? platform::Json::parse(*user, nullptr, false) : platform::Json();
  if (!platform::member(userJson, "uid") || !platform::member(userJson, "uname")) {
    return {answerText(kBadRoleAction, "uinfo does not decode to uid and uname under the app key")};
  }
  // Only the outer shape is tested; the members of role_info are not looked at.
  const platform::Json roleInfo = platform::Json::parse(fields.at("role_info"), nullptr, false);
  if (!roleInfo.is_object()) {
    return {answerText(kBadRoleAction, "role_info is not a JSON object")};
  }
  return {answerText(kAccepted, "ok")};
}

// A token is a nonce and a tag made from the nonce and the app key, so a
// sandbox started again with the same key still knows the tokens an earlier
// run issued (the SDK keeps its token across launches).
std::string SandboxServer::issueAccessToken() {
  const std::string nonce = randomHex(kTokenNonceLength);
  // The result has 3 + 16 + 16 = 35 characters: prefix, nonce, tag.
  return kTokenPrefix + nonce +
         platform::md5Hex("access_token:" + nonce + ":" + app_key_).substr(0, kTokenTagLength);
}

// Keeps no list of tokens: the tag is computed again from the nonce in the token and compared. The
// nonce and tag lengths and the hashed text must therefore match issueAccessToken exactly.
bool SandboxServer::isIssuedAccessToken(const std::string& token) const {
  const size_t prefix = std::char_traits<char>::length(kTokenPrefix);
  // Once the size is known to be exact, the cuts below stay within the token.
  if (token.size() != prefix + kTokenNonceLength + kTokenTagLength) return false;
  if (token.compare(0, prefix, kTokenPrefix) != 0) return false;
  const std::string nonce = token.substr(prefix, kTokenNonceLength);
  return token.substr(prefix + kTokenNonceLength) ==
         platform::md5Hex("access_token:" + nonce + ":" + app_key_).substr(0, kTokenTagLength);
}

// An empty list means the faults apply to all known paths. Otherwise the path must equal an entry
// exactly; a prefix is not enough.
bool SandboxServer::faultApplies(const std::string& path) const {
  return settings_.faultPaths.empty() ||
         std::find(settings_.faultPaths.begin(), settings_.faultPaths.end(), path) !=
             settings_.faultPaths.end();
}

// Peer address and port together single out one connection to this server's port, so other clients
// keep theirs.
void SandboxServer::closeConnectionOf(const httplib::Request& request) const {
  shutdownConnections(port_, [&request](const std::string& address, int port) {
    return port == request.remote_port && address == request.remote_addr;
  });
}

}  // namespace sandbox
