/*
 * Starts the talvor-shell binary, polls it until it ends or has to be stopped, and hands back its
 * exit status and output. Output goes to files instead of pipes, so a talkative child cannot block
 * on a full pipe and the poll loop can reread stderr while the child still runs. writeBundle()
 * prepares a folder that such a run can be pointed at; the two share no state.
 */
#include "tests/support/AppShellProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/storage/PropertyList.h"

extern char** environ;

namespace talvor_test {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writePlist(const std::filesystem::path& path, const platform::Json& value) {
  std::ofstream(path, std::ios::binary)
      << *platform::writePropertyList(value, platform::PropertyListFormat::kXml);
}

}  // namespace

AppShellRun AppShellProcess::run(std::vector<std::string> args,
                                 const std::filesystem::path& scratch,
                                 std::optional<std::filesystem::path> input,
                                 std::optional<std::string> stopWhenErrHas,
                                 std::chrono::seconds limit) {
  std::filesystem::create_directories(scratch);
  const auto out = scratch / "shell.out";
  const auto err = scratch / "shell.err";
  args.insert(args.begin(), TALVOR_SHELL_BIN);
  // The pointers lead into the strings of args, so args must stay unchanged until posix_spawn has
  // returned; the null entry ends the list.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string in_path = input ? input->string() : "/dev/null";
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  // O_TRUNC clears what an earlier run left in the same scratch folder; otherwise the stop text
  // could be found in old stderr.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  AppShellRun result;
  if (spawned != 0) return result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool stopped = false;
  // 0 means that the child still runs; once it has ended, this call also reaps it and fills in
  // status.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (stopWhenErrHas && !stopped && readFile(err).find(*stopWhenErrHas) != std::string::npos) {
      kill(pid, SIGTERM);
      // Keeps SIGTERM to a single one; the loop goes on, so the child can shut down by itself
      // while the limit still applies.
      stopped = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie stays behind; status then tells of
      // the signal and result.status stays -1.
      waitpid(pid, &status, 0);
      break;
    }
    // A child process: there is no queue of ours to wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  std::istringstream lines(readFile(out));
  for (std::string line; std::getline(lines, line);) result.out.push_back(line);
  result.err = readFile(err);
  return result;
}

void AppShellProcess::writeBundle(const std::filesystem::path& folder,
                                  const std::string& identifier, const platform::Json& settings,
                                  const platform::Json& profile) {
  std::filesystem::create_directories(folder);
  writePlist(folder / "Info.plist", {{"CFBundleIdentifier", identifier},
                                     {"CFBundleDisplayName", "E2E"},
                                     {"CFBundleShortVersionString", "1.0"},
                                     {"CFBundleVersion", "1"}});
  writePlist(folder / "TalvorSDKParameter.plist",
             {{"appID", "102023"}, {"cchID", "761"}, {"mdID", "1108"}, {"sdkVersion", "2.3.1"}});
  writePlist(folder / "Settings.plist", settings);
  writePlist(folder / "Device.plist", profile);
}

}  // namespace talvor_test
