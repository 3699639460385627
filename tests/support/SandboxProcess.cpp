/*
 * Runs a server binary as a child process and deals with it through a stdout pipe, a record file
 * and signals. start() makes a temporary folder, spawns the binary and takes the port from its
 * first output line; records() re-reads the file the server was told to write. run() instead
 * collects the output of a one-off call and keeps no object. A child can be reaped only once, so
 * running(), waitForExit() and stop() share exit_status_ and signal or wait for the process only
 * while it is unset.
 */
#include "tests/support/SandboxProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/TextForm.h"
#include "tests/support/SandboxCertificate.h"

namespace talvor_test {

namespace {

constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kExitPoll = std::chrono::milliseconds(5);
constexpr std::string_view kPortPrefix = "PORT ";

using Clock = std::chrono::steady_clock;

// Folds a wait status into one number as shells do: exit code 3 gives 3, and death by SIGKILL (9)
// gives 128 + 9 = 137.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Forks and execs the binary with `args`, its stdout on a pipe whose read
// end is returned in `readFd`. The child takes SIGTERM when the starting
// thread ends.
pid_t spawn(const std::vector<std::string>& args, int& readFd) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the executed program. The copy that dup2 puts on
  // stdout does not carry the flag, so it survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The argument array is built before the fork, since allocating memory in the child is not
  // async-signal-safe. Its pointers borrow from bin and args, which must stay unchanged until
  // execv.
  const std::string bin = SandboxProcess::binary();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come. A changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(126);
    dup2(fds[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execv(bin.c_str(), argv.data());
    // Reached only when execv fails. The parent then sees end of file on the pipe and exit status
    // 127.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or the reader would not see end of file when
  // the child ends.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  readFd = fds[0];
  return pid;
}

// Reads from `fd` until a line break, end of file or `deadline`.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string line;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is worked out anew on each pass, so interrupted calls and slowly arriving
    // bytes cannot extend the deadline.
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    // Reads one byte at a time so that nothing after the line break is consumed. End of file
    // before a line break gives nullopt, and the partial text is dropped.
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Gives the folded status once the child is reaped, nullopt when the limit passes, and -1 when
// waitpid fails, for instance because the child was reaped earlier. The deadline is tested after
// waitpid, so a limit of 0 still checks once, which running() relies on.
std::optional<int> waitPid(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return statusOf(status);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kExitPoll);
  }
}

}  // namespace

std::string SandboxProcess::binary() {
  if (const char* bin = getenv("TALVOR_SANDBOX_BIN")) return bin;
  return TALVOR_SANDBOX_BIN;
}

std::unique_ptr<SandboxProcess> SandboxProcess::start(const SandboxProcessOptions& options,
                                                      std::string* error) {
  auto fail = [error](const std::string& why) -> std::unique_ptr<SandboxProcess> {
    if (error) *error = why;
    return nullptr;
  };
  // Created before the folder and the child, so that a failed return below runs the destructor,
  // which stops the child and removes the folder.
  std::unique_ptr<SandboxProcess> process(new SandboxProcess());
  std::string pattern = (std::filesystem::temp_directory_path() / "talvor-sandbox-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so afterwards pattern holds the real folder name.
  if (!mkdtemp(pattern.data())) return fail("cannot make a temporary folder");
  process->folder_ = pattern;
  process->record_file_ = process->folder_ / "record.jsonl";
  process->tls_ = options.tls;

  std::vector<std::string> args = {"--port",        "0",
                                   "--app-key",     options.appKey,
                                   "--record",      process->record_file_.string(),
                                   "--max-runtime", std::to_string(options.maxRuntimeSeconds)};
  if (options.tls) {
    process->certificate_file_ = process->folder_ / "cert.pem";
    const auto keyFile = process->folder_ / "key.pem";
    if (!SandboxCertificate::write(process->certificate_file_, keyFile)) {
      return fail("cannot make a TLS certificate");
    }
    args.insert(args.end(),
                {"--tls-cert", process->certificate_file_.string(), "--tls-key", keyFile.string()});
  }
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());

  int readFd = -1;
  process->pid_ = spawn(args, readFd);
  if (process->pid_ < 0) return fail("cannot start " + binary());
  const auto line = readLine(readFd, Clock::now() + options.startLimit);
  close(readFd);
  if (!line || line->rfind(kPortPrefix, 0) != 0) {
    // stop() also collects the status of a child that has already ended, so a binary that could
    // not be executed is reported here as 127.
    const int status = process->stop();
    return fail("talvor-sandbox gave no PORT line (exit status " + std::to_string(status) + ")");
  }
  // "PORT 8080" gives 8080. Text that is not a number gives 0, which the next line refuses.
  process->port_ = std::atoi(line->c_str() + kPortPrefix.size());
  if (process->port_ <= 0) return fail("talvor-sandbox gave a bad PORT line: " + *line);
  return process;
}

SandboxRunResult SandboxProcess::run(const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  SandboxRunResult result;
  int readFd = -1;
  const pid_t pid = spawn(args, readFd);
  if (pid < 0) return result;
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  // Output is drained before the child is waited for, because a child that fills the pipe would
  // block and never exit.
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{readFd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(readFd);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The wait gets only what remains of the same limit, clamped at 0, so a child that has just
  // ended is still picked up.
  if (auto status = waitPid(pid, std::max(left, std::chrono::milliseconds(0)))) {
    result.exitStatus = *status;
  } else {
    kill(pid, SIGKILL);
    // Reaps the killed child but discards its status, so exitStatus keeps the -1 that marks a
    // timeout.
    waitPid(pid, kStopLimit);
  }
  return result;
}

SandboxProcess::~SandboxProcess() {
  // The server is stopped first so that it does not write into the folder during removal.
  stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string SandboxProcess::baseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string SandboxProcess::url(std::string_view path) const {
  return baseUrl() + std::string(path);
}

std::vector<platform::Json> SandboxProcess::records() const {
  std::vector<platform::Json> out;
  std::ifstream in(record_file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  size_t start = 0;
  while (true) {
    // Only text that ends in a line break is parsed: a file holding one full line and half of the
    // next gives one record. Lines that do not parse are skipped.
    const size_t end = all.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    auto line = platform::readJson(std::string_view(all).substr(start, end - start));
    if (line.value) out.push_back(std::move(*line.value));
    start = end + 1;
  }
  return out;
}

std::vector<platform::Json> SandboxProcess::recordsFor(std::string_view path) const {
  std::vector<platform::Json> out;
  for (auto& line : records()) {
    const auto p = platform::stringMember(line, "path");
    if (p && *p == path) out.push_back(std::move(line));
  }
  return out;
}

bool SandboxProcess::running() {
  if (exit_status_ || pid_ <= 0) return false;
  if (auto status = waitPid(pid_, std::chrono::milliseconds(0))) {
    exit_status_ = *status;
    return false;
  }
  return true;
}

std::optional<int> SandboxProcess::waitForExit(std::chrono::milliseconds limit) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return -1;
  // A timeout leaves exit_status_ empty, so a later call waits again.
  exit_status_ = waitPid(pid_, limit);
  return exit_status_;
}

int SandboxProcess::stop() {
  // Once the child is reaped its pid may be reused, so no signal is sent after a status is stored.
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  if (auto status = waitPid(pid_, kStopLimit)) {
    exit_status_ = *status;
  } else {
    kill(pid_, SIGKILL);
    // The fallback of -1 makes sure a status is stored, so later calls return at once. With both
    // waits used up, stop() blocks for about 10 s.
    exit_status_ = waitPid(pid_, kStopLimit).value_or(-1);
  }
  return *exit_status_;
}

}  // namespace talvor_test
