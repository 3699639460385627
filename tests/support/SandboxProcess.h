// File: SandboxProcess.h
//
// Runs talvor-sandbox, the local publisher server, as a child process for a
// test: starts it with --port 0 and the given flags, reads its "PORT <n>"
// line, points a record file into a temporary folder of its own, and stops
// the server (SIGTERM, then SIGKILL) when it goes out of scope. The server
// also ends by itself after its --max-runtime, and when the thread that
// started it ends, so a crashed test leaves nothing running.
//
//   talvor_test::SandboxProcessOptions options;
//   options.appKey = "ry8C7CYiNX79xKE";
//   options.arguments = {"--refuse-init", "2"};
//   std::string error;
//   auto sandbox = talvor_test::SandboxProcess::start(options, &error);
//   ASSERT_TRUE(sandbox) << error;
//   settings.sdkBaseURL = sandbox->baseUrl();   // http://127.0.0.1:<port>
//   ...
//   ASSERT_TRUE(env_.waitFor([&] { return sandbox->recordsFor("/v2/Device/cl").size() >= 2; }));
//
// What the server answers, per path (every answer has HTTP status 200):
//   POST /sdk/v1/init/_do       {"code":200,"msg":"ok","data":{"api":{"pay":{"cch_create_order":
//                               "<base>/sdk/v1/order/_create"},"user":{"cch_login":
//                               "<base>/sdk/v1/user/_login"}}}}; needs tm, app_id, cch_id, md_id
//   POST /sdk/v1/user/_login    {"code":200,"msg":"ok","data":{"access_token":"sbx...","uinfo":
//                               <authcode, transport form, of {"uid":super_user_id,"uname":...}>}};
//                               needs tm, app_id, cch_id, md_id, device_id and cch_login_data, a
//                               JSON object with non-empty texts "token" and "super_user_id"
//   POST /sdk/v1/order/_create  {"code":200,"msg":"ok","data":{"cch_data":{"good_id":
//                               "sandbox.good.<order_money>","good_name":app_subject,
//                               "game_order_sn":app_order_no,"money":order_money,"remark":app_ext}}};
//                               needs tm ... access_token, order_money, app_order_no and an
//                               access_token that a sandbox with the same app key issued
//   POST /v2/Device/cl          the plain text "ok"
//   POST /v2/SdkRunLog/cl, /v2/SdkRunLog/exceptions   {"code":200,"msg":"ok"}
//   POST /v2/Game/roleActionCl  {"code":200,"msg":"ok"} when uinfo decodes to uid and uname and
//                               role_info is a JSON object
// Refusals: 4001 "sign error", 4002 "missing field: <key>", 4003 unknown access token,
// 4004 bad cch_login_data, 4005 bad uinfo or role_info, 5000 refused by a setting,
// 404 unknown path. See `talvor-sandbox --help` for the misbehaviour flags.
//
// A record line (records()) holds "seq", "time" (ms since 1970), "method", "path", "fields"
// (form fields as the server read them, "sign" included), "body" (raw), "signature_ok"
// (null for GET), "answer" (the body sent, or null), "code" (its "code", or null) and, when a
// misbehaviour flag applied, "fault" (e.g. ["closed"], ["delayed"], ["never"]). A line is in the
// file before its request is answered.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Json.h"

namespace talvor_test {

struct SandboxProcessOptions {
  // --app-key: the app key the server checks signatures with.
  std::string appKey;
  // Further flags, as they stand: {"--refuse-init", "2", "--delay-ms", "500"}.
  std::vector<std::string> arguments;
  // --max-runtime: the server's own backstop.
  int maxRuntimeSeconds = 120;
  // Serve HTTPS with a fresh self-signed certificate for 127.0.0.1
  // (certificateFile() names it, for a client that should trust it).
  bool tls = false;
  // How long to wait for the PORT line.
  std::chrono::milliseconds startLimit{10000};
};

// Outcome of running the binary to its end (usage errors, --help).
struct SandboxRunResult {
  int exitStatus = -1;  // exit code; 128 + signal when killed; -1 when it did not end in time
  std::string out;      // its stdout
};

class SandboxProcess {
 public:
  // Starts the server and waits for its PORT line. Returns nullptr, with the
  // reason in `error` when given, if it cannot start or exits first. Call
  // from a thread that outlives the server (the test's own thread).
  static std::unique_ptr<SandboxProcess> start(const SandboxProcessOptions& options,
                                               std::string* error = nullptr);

  // Runs the binary with exactly `args` and waits for it to end.
  static SandboxRunResult run(const std::vector<std::string>& args,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The path of the talvor-sandbox binary.
  static std::string binary();

  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;
  // Stops the server and removes the temporary folder.
  ~SandboxProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:<port>", or "https://..." with tls.
  std::string baseUrl() const;
  // baseUrl() + path.
  std::string url(std::string_view path) const;
  const std::filesystem::path& recordFile() const { return record_file_; }
  // The certificate file of a tls server; empty otherwise.
  const std::filesystem::path& certificateFile() const { return certificate_file_; }

  // The record file's complete lines, parsed, oldest first. Any thread; a
  // line being written is left out.
  std::vector<platform::Json> records() const;
  // The records whose "path" equals `path`.
  std::vector<platform::Json> recordsFor(std::string_view path) const;

  // True while the server process has not ended.
  bool running();
  // Waits up to `limit` for the server to end by itself; its exit status
  // (as SandboxRunResult::exitStatus), or nullopt when it is still running.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // SIGTERM, up to 5 s for the server to end, then SIGKILL. Returns the exit
  // status; later calls return the same status.
  int stop();

 private:
  SandboxProcess() = default;

  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::optional<int> exit_status_;
  std::filesystem::path folder_;
  std::filesystem::path record_file_;
  std::filesystem::path certificate_file_;
};

}  // namespace talvor_test
