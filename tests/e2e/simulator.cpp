/*
 * Starts the simulator binary as a child process on port 0, takes the port it chose from its first
 * stdout line, and keeps its stderr in a temporary log file that is removed with the object. Stop
 * signals and reaps the child once and caches its exit code, after which Stop and Signal send
 * nothing; the destructor kills a child that was never stopped.
 */
#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace vorlane::e2e {
namespace {

// mkstemp fills in the XXXXXX in place and creates the file; only the path is kept, so the
// descriptor is closed at once. An unset or empty TMPDIR falls back to /tmp.
std::string TempPath(const char* pattern) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + pattern;
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  close(fd);
  return path;
}

// Maps a waitpid status to a shell-style code: a normal exit gives its status, death by signal 15
// gives 143, and anything else gives -1.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Long enough for a sanitized build on a busy machine; only a simulator that
// neither serves nor ends runs into it.
constexpr auto kReadyDeadline = std::chrono::seconds(60);

}  // namespace

Simulator::Simulator(std::vector<std::string> args) : logPath_(TempPath("vorlane-e2e-sim-XXXXXX")) {
  args.insert(args.begin(), {VORLANE_SIM_BINARY, "0"});

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath_.c_str(), O_WRONLY | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that the read loop sees end of file once the child exits or
  // closes its stdout.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + std::string(VORLANE_SIM_BINARY));
  }

  // The ready line; end of file means the simulator gave up.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
  // Reads until a newline arrives, the deadline passes, or read reports end of file or an error;
  // poll's 500 ms timeout rechecks the deadline. If no ready line matches, port_ stays empty.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 500) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  static const std::regex kReady(R"(^vorlane-sim listening on 127\.0\.0\.1:(\d+)\n)");
  std::smatch match;
  if (std::regex_search(line, match, kReady)) port_ = static_cast<unsigned>(std::stoul(match[1]));
}

Simulator::~Simulator() {
  if (pid_ > 0 && !exitCode_) Stop(SIGKILL);
  unlink(logPath_.c_str());
}

void Simulator::Signal(int signal) const {
  if (pid_ > 0 && !exitCode_) kill(pid_, signal);
}

int Simulator::Stop(int signal) {
  if (pid_ <= 0) return -1;
  if (!exitCode_) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    exitCode_ = ExitCode(status);
  }
  return *exitCode_;
}

std::string Simulator::log() const {
  std::ifstream in(logPath_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SetupFile::SetupFile(const std::string& text) : path_(TempPath("vorlane-e2e-setup-XXXXXX")) {
  std::ofstream(path_) << text;
}

SetupFile::~SetupFile() { unlink(path_.c_str()); }

}  // namespace vorlane::e2e
