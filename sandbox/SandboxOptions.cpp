/*
 * Turns command-line arguments and config files into one settings object, driven by a single table
 * that also produces the help text. SandboxOptions::parse splits arguments into name and value and
 * hands them to Parser::apply, which looks the name up and runs the table entry's function. A
 * config setting sends apply into readConfig, which calls apply again for each line, so flags and
 * files obey the same rules. The first error ends the run, and checks that span several settings
 * wait until all have been applied.
 */
#include "sandbox/SandboxOptions.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>

namespace sandbox {

namespace {

constexpr int kMaxDelayMs = 600000;
constexpr int kMaxRuntimeSeconds = 86400;
constexpr int kMaxThreads = 1024;
// A file named on the command line has depth 1, so a fifth level is refused. This also ends the
// loop of a file that names itself.
constexpr int kMaxConfigDepth = 4;

using Apply = std::function<std::string(SandboxSettings&, const std::string&)>;

// `apply` returns an error text, empty on success. It is null for "config" and "help", which
// Parser::apply must handle before it calls the function.
struct Option {
  const char* name;
  const char* argument;  // nullptr: a switch without a value
  const char* help;
  Apply apply;
};

// Leaves `out` untouched on failure. from_chars stops at the first foreign character, so "12x" is
// caught by comparing ptr with the end, and an empty text by ec. The message is a sentence tail,
// which the caller puts behind the setting's name.
std::string parseInt(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high) {
    return "expects a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", got \"" + text + "\"";
  }
  out = value;
  return {};
}

// The lambda copies the member pointer and the bounds, since it lives on in the table after this
// call returns.
Apply intSetting(int SandboxSettings::*field, int low, int high) {
  return [=](SandboxSettings& s, const std::string& v) { return parseInt(v, low, high, s.*field); };
}

// An empty value is refused, so "--uname=" is an error and not a user name of no characters.
Apply textSetting(std::optional<std::string> SandboxSettings::*field) {
  return [=](SandboxSettings& s, const std::string& v) -> std::string {
    if (v.empty()) return "expects a value";
    s.*field = v;
    return {};
  };
}

// The value is ignored because Parser::apply has judged it by then.
Apply switchSetting(bool SandboxSettings::*field) {
  return [=](SandboxSettings& s, const std::string&) {
    s.*field = true;
    return std::string();
  };
}

// Built once and not changed afterwards, so the pointers findOption returns stay valid. The order
// of the entries is the order of the help text.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"port", "N", "listen on 127.0.0.1:N; 0 picks a free port (default 0)",
       intSetting(&SandboxSettings::port, 0, 65535)},
      {"app-key", "KEY", "the app key that signs requests and the issued user info (required)",
       textSetting(&SandboxSettings::appKey)},
      {"record", "FILE", "append every request received to FILE, one JSON line each",
       textSetting(&SandboxSettings::recordFile)},
      {"serve-dir", "DIR", "serve the files of DIR for GET (the game content host)",
       textSetting(&SandboxSettings::serveDir)},
      {"config", "FILE", "read settings from FILE (\"name value\" per line)", nullptr},
      {"max-runtime", "SECONDS", "exit by itself after SECONDS (default 300)",
       intSetting(&SandboxSettings::maxRuntimeSeconds, 1, kMaxRuntimeSeconds)},
      {"threads", "N", "requests handled at once (default 64)",
       intSetting(&SandboxSettings::threads, 1, kMaxThreads)},
      {"uname", "NAME", "user name issued at login (default player_<super_user_id>)",
       textSetting(&SandboxSettings::uname)},
      {"refuse-init", "N", "refuse the first N init requests",
       intSetting(&SandboxSettings::refuseInit, 0, 1000000)},
      {"refuse-device-report", "N", "answer the first N device reports with a refusal",
       intSetting(&SandboxSettings::refuseDeviceReport, 0, 1000000)},
      {"refuse-login", nullptr, "answer every login verification with a refusal",
       switchSetting(&SandboxSettings::refuseLogin)},
      {"fail-login", nullptr, "close every login-verification connection without an answer",
       switchSetting(&SandboxSettings::failLogin)},
      {"refuse-order", nullptr, "answer every order with a refusal",
       switchSetting(&SandboxSettings::refuseOrder)},
      {"delay-ms", "N", "answer N milliseconds late",
       intSetting(&SandboxSettings::delayMs, 0, kMaxDelayMs)},
      {"non-json", nullptr, "answer an HTML page wherever a JSON answer is due",
       switchSetting(&SandboxSettings::nonJson)},
      {"truncate-body", nullptr, "announce the whole answer, send half of it, close",
       switchSetting(&SandboxSettings::truncateBody)},
      {"huge-body", nullptr, "answer 1 MiB that is not JSON",
       switchSetting(&SandboxSettings::hugeBody)},
      {"never-answer", nullptr, "read each request and never answer it (until exit)",
       switchSetting(&SandboxSettings::neverAnswer)},
      {"fault-path", "PATH",
       "apply the answer faults (delay, non-json, truncate, huge, never) to PATH only; repeatable",
       [](SandboxSettings& s, const std::string& v) -> std::string {
         if (v.empty() || v.front() != '/') return "expects a path starting with \"/\"";
         // Appends, where the other settings overwrite their earlier value; this is what makes the
         // flag repeatable.
         s.faultPaths.push_back(v);
         return {};
       }},
      {"tls-cert", "FILE", "PEM certificate: serve HTTPS (with --tls-key)",
       textSetting(&SandboxSettings::tlsCert)},
      {"tls-key", "FILE", "PEM private key of --tls-cert", textSetting(&SandboxSettings::tlsKey)},
      {"help", nullptr, "print this help and exit", nullptr},
  };
  return table;
}

const Option* findOption(const std::string& name) {
  for (const auto& option : options()) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Collects settings and the first error in `result`. Its methods return false once `result.error`
// is filled, and callers must stop there.
class Parser {
 public:
  SandboxParseResult result;

  // Applies one setting; `hasValue` false for a switch given without one.
  bool apply(const std::string& name, const std::optional<std::string>& value, int depth) {
    const Option* option = findOption(name);
    if (!option) return fail("unknown setting \"" + name + "\"");
    // Handled ahead of the value checks because its table entry has no function to call.
    if (name == "help") {
      result.help = true;
      return true;
    }
    if (option->argument && !value) return fail("--" + name + " expects " + option->argument);
    // A switch may carry a value so that a config line such as "never-answer yes" works; words
    // other than the listed true and false ones are an error.
    if (!option->argument && value && !isTrue(*value)) {
      if (isFalse(*value)) return true;
      return fail("--" + name + " takes no value");
    }
    // The value is present here, since "config" has an argument and the check above has returned
    // without one.
    if (name == "config") return readConfig(*value, depth + 1);
    const std::string error = option->apply(result.settings, value.value_or(std::string()));
    if (!error.empty()) return fail("--" + name + " " + error);
    return true;
  }

  bool readConfig(const std::string& path, int depth) {
    if (depth > kMaxConfigDepth) return fail("config files nest too deeply at \"" + path + "\"");
    std::ifstream in(path);
    if (!in) return fail("cannot read config file \"" + path + "\"");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      const std::string text = trim(line);
      if (text.empty()) continue;
      // Splits at the first blank or "=". For "port = 8080" the name is "port" and the trimmed
      // rest "= 8080"; dropping one leading "=" and trimming again leaves "8080". Further "="
      // signs belong to the value.
      size_t split = text.find_first_of(" \t=");
      std::string name = text.substr(0, split);
      std::optional<std::string> value;
      if (split != std::string::npos) {
        std::string rest = trim(text.substr(split));
        if (!rest.empty() && rest.front() == '=') rest = trim(rest.substr(1));
        // A name followed by nothing keeps `value` unset, so apply reports a missing argument just
        // as it does for a flag.
        if (!rest.empty()) value = rest;
      }
      if (name.rfind("--", 0) == 0) name.erase(0, 2);
      if (!apply(name, value, depth)) {
        // Each level puts its own place in front, so an error in a nested file reads "outer:3:
        // inner:1: ...".
        result.error = path + ":" + std::to_string(number) + ": " + result.error;
        return false;
      }
    }
    return true;
  }

  bool fail(std::string error) {
    result.error = std::move(error);
    return false;
  }

 private:
  static std::string trim(const std::string& s) {
    // "\r" counts as blank, so files with CRLF line ends read the same.
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
  }
  static bool isTrue(const std::string& v) { return v == "true" || v == "1" || v == "yes"; }
  static bool isFalse(const std::string& v) { return v == "false" || v == "0" || v == "no"; }
};

// Rules between settings can't be tested while applying them, because the partner may come later
// or from a config file.
std::string checkSettings(const SandboxSettings& s) {
  if (!s.appKey) return "--app-key is required";
  if (s.tlsCert.has_value() != s.tlsKey.has_value()) return "--tls-cert and --tls-key go together";
  if (s.refuseLogin && s.failLogin) return "--refuse-login and --fail-login exclude each other";
  // The delay is not counted: it may be combined with any one of these four.
  const int bodyFaults =
      int(s.nonJson) + int(s.truncateBody) + int(s.hugeBody) + int(s.neverAnswer);
  if (bodyFaults > 1) {
    return "choose one of --non-json, --truncate-body, --huge-body and --never-answer";
  }
  return {};
}

}  // namespace

SandboxParseResult SandboxOptions::parse(const std::vector<std::string>& args) {
  Parser parser;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      parser.fail("unexpected argument \"" + arg + "\"");
      return parser.result;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Only the first "=" splits, so "--app-key=a=b" yields the value "a=b".
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    } else if (const Option* option = findOption(name); option && option->argument) {
      if (i + 1 >= args.size()) {
        parser.fail("--" + name + " expects " + option->argument);
        return parser.result;
      }
      // The next argument is taken as it stands, even when it begins with "--", and the loop skips
      // over it.
      value = args[++i];
    }
    if (!parser.apply(name, value, 0)) return parser.result;
  }
  // With help asked for, the required key may be absent, so "--help" alone is no error.
  if (!parser.result.help) parser.result.error = checkSettings(parser.result.settings);
  return parser.result;
}

std::string SandboxOptions::helpText() {
  std::ostringstream out;
  out << "Usage: talvor-sandbox --app-key KEY [settings]\n"
         "A local publisher server (SDK server, collect server and game content host)\n"
         "on 127.0.0.1. Prints \"PORT <n>\" as its first line once it listens.\n\n";
  for (const auto& option : options()) {
    std::string head = std::string("  --") + option.name;
    if (option.argument) head += std::string(" ") + option.argument;
    out << head;
    // Help texts start at column 28: "  --port N" has 10 characters and gets 18 blanks. A head of
    // 28 or more would leave no gap, so its help moves to the next line.
    if (head.size() < 28)
      out << std::string(28 - head.size(), ' ');
    else
      out << "\n" << std::string(28, ' ');
    out << option.help << "\n";
  }
  out << "\nPaths: POST /sdk/v1/init/_do, /sdk/v1/order/_create, /sdk/v1/user/_login,\n"
         "/v2/Device/cl, /v2/SdkRunLog/cl, /v2/SdkRunLog/exceptions, /v2/Game/roleActionCl;\n"
         "GET serves --serve-dir.\n";
  return out.str();
}

}  // namespace sandbox
