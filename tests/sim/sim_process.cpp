/*
 * Starts the simulator binary as a child process, reads its ready line from a pipe on its stdout
 * to learn the port, and sends its stderr to a temporary log file that log() reads back. Signal,
 * Pause, Stop and StopWithin act on the child's pid. Wait reaps it once and keeps the exit code in
 * status_, which each of these and the destructor check so a reaped child is not waited for again.
 * The destructor kills and reaps a child still running and removes the log. RunProgram and
 * TempFile share the temp-file helper.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace vorlane::sim::test {
namespace {

// mkstemp replaces the trailing XXXXXX in place and creates the file, so the returned path exists
// and is empty. TMPDIR is used only when it is set and non-empty.
std::string TempPath(const char* pattern) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + pattern;
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  close(fd);
  return path;
}

// Turns a wait status into a shell-style code. A normal exit gives its status, and a signal gives
// 128 plus its number, so SIGTERM (15) gives 143. Anything else gives -1.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args) : logPath_(TempPath("vorlane-sim-log-XXXXXX")) {
  // An argument counts as the port when it is non-empty and all digits, so "--setup" or a path
  // never does. Otherwise "0" is put first, and then the binary path goes in front of everything
  // as argv[0].
  const bool hasPort = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos;
  });
  if (!hasPort) args.insert(args.begin(), "0");
  args.insert(args.begin(), VORLANE_SIM_BINARY);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the executed program. The child's dup2 onto stdout makes
  // a copy without that flag, so only stdout stays open.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // argv points into the strings held by args, so args must not change until execve.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // fork rather than posix_spawn: the child asks to be killed when the test
  // that started it dies, so a crashed test leaves no simulator behind.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come, so the child
    // exits at once.
    if (getppid() != parent) _exit(127);  // the test died already
    dup2(out[1], STDOUT_FILENO);
    // The log file already exists from TempPath. Without O_CREAT, open fails if the file is gone,
    // and stderr then stays the test's own.
    const int log = open(logPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (log >= 0) dup2(log, STDERR_FILENO);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // errno is captured before close can overwrite it.
  const int spawned = pid_ > 0 ? 0 : errno;
  // Closing the parent's copy of the write end lets read see end of file once the child exits or
  // closes stdout. Without it, the loop would run through all its polls.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + std::string(VORLANE_SIM_BINARY));
  }

  // Read the ready line; end of file means the simulator gave up. The poll
  // count only bounds a simulator that neither answers nor ends.
  std::string line;
  for (int polls = 0; polls < 120 && line.find('\n') == std::string::npos; ++polls) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  std::smatch match;
  static const std::regex ready(R"(^vorlane-sim listening on 127\.0\.0\.1:(\d+)\n)");
  if (std::regex_search(line, match, ready)) port_ = static_cast<unsigned>(std::stoul(match[1]));
}

SimProcess::~SimProcess() {
  // Only a child that was started and not yet reaped is killed and reaped, so no zombie is left.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  unlink(logPath_.c_str());
}

std::string SimProcess::corbaloc(const std::string& escapedKey) const {
  // Without a known port the address carries port 0.
  return "corbaloc::1.1@127.0.0.1:" + std::to_string(port_.value_or(0)) + "/" + escapedKey;
}

void SimProcess::Signal(int signal) const {
  if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

void SimProcess::Pause() {
  if (pid_ <= 0 || status_ >= 0) return;
  kill(pid_, SIGSTOP);
  int status = 0;
  // WUNTRACED makes waitpid return once the child is stopped rather than only when it ends, and
  // the loop retries on EINTR.
  while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
}

int SimProcess::Stop(int signal) {
  if (status_ < 0) kill(pid_, signal);
  return Wait();
}

std::optional<int> SimProcess::StopWithin(int signal, int limitMs) {
  // A child already reaped is not signalled; its cached code is returned.
  if (status_ >= 0) return status_;
  // A descriptor that becomes readable when the process ends: no polling.
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (process < 0) throw std::runtime_error("pidfd_open failed");
  kill(pid_, signal);
  pollfd ended{process, POLLIN, 0};
  const int ready = poll(&ended, 1, limitMs);
  close(process);
  // On timeout the child stays running and unreaped, and status_ stays -1.
  if (ready <= 0) return std::nullopt;
  return Wait();
}

int SimProcess::Wait() {
  // Only the first call waits; later calls return the cached code.
  if (status_ < 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = ExitCode(status);
  }
  return status_;
}

std::string SimProcess::log() const {
  std::ifstream in(logPath_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempFile::TempFile(const std::string& text) : path_(TempPath("vorlane-sim-setup-XXXXXX")) {
  // The temporary stream writes the text and closes at the end of the statement, so the file is
  // complete when the constructor returns.
  std::ofstream(path_) << text;
}

TempFile::~TempFile() { unlink(path_.c_str()); }

std::string SimBinary() { return VORLANE_SIM_BINARY; }

ProgramRun RunProgram(std::vector<std::string> args, int limitMs) {
  // Output goes to files rather than pipes, so a child writing a lot cannot block on a full pipe.
  const std::string outPath = TempPath("vorlane-run-out-XXXXXX");
  const std::string errPath = TempPath("vorlane-run-err-XXXXXX");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  ProgramRun run;
  if (pid > 0) {
    // A descriptor that becomes readable when the process ends: no polling.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{process, POLLIN, 0};
    if (process < 0 || poll(&ended, 1, limitMs) <= 0) kill(pid, SIGKILL);
    if (process >= 0) close(process);
    int status = 0;
    // Whether the child ended or was killed, waitpid reaps it, retrying on EINTR.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // If fork failed, exitCode keeps its default of -1.
    run.exitCode = ExitCode(status);
  }
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The files are read after the child is reaped, so they hold everything it wrote.
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

}  // namespace vorlane::sim::test
