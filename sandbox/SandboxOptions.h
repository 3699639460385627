// File: SandboxOptions.h
//
// The sandbox's settings, from its command line and an optional config
// file. The config file holds the same settings as the flags, one per line,
// "name value" or "name = value" with the flag's name without "--"; a flag
// without a value stands alone ("never-answer"); "#" starts a comment.
// Settings apply in order, so a flag after --config overrides the file.
//
//   auto parsed = SandboxOptions::parse({"--port", "0", "--app-key", key});
//   if (!parsed.error.empty()) { ... print parsed.error and the help ... }
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sandbox {

struct SandboxSettings {
  int port = 0;                       // 0: a free port, reported as "PORT <n>"
  std::optional<std::string> appKey;  // required
  std::optional<std::string> recordFile;
  std::optional<std::string> serveDir;
  int maxRuntimeSeconds = 300;       // the server always ends by itself
  int threads = 64;                  // requests handled at once
  std::optional<std::string> uname;  // user name issued at login

  // Misbehaviour for tests.
  int refuseInit = 0;                   // refuse the first n init requests
  int refuseDeviceReport = 0;           // refuse the first n device reports
  bool refuseLogin = false;             // answer logins with a refusal
  bool failLogin = false;               // close login connections unanswered
  bool refuseOrder = false;             // answer orders with a refusal
  int delayMs = 0;                      // answer this late
  bool nonJson = false;                 // JSON answers replaced by a non-JSON page
  bool truncateBody = false;            // send half the body, then close
  bool hugeBody = false;                // answer 1 MiB that is not JSON
  bool neverAnswer = false;             // read the request, never answer
  std::vector<std::string> faultPaths;  // when set, the answer faults apply only here

  std::optional<std::string> tlsCert;  // both set: serve HTTPS
  std::optional<std::string> tlsKey;
};

struct SandboxParseResult {
  SandboxSettings settings;
  bool help = false;
  std::string error;  // empty on success
};

class SandboxOptions {
 public:
  // `args` without the program name.
  static SandboxParseResult parse(const std::vector<std::string>& args);
  static std::string helpText();
};

}  // namespace sandbox
