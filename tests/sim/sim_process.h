// Runs the real vorlane-sim binary for a test (the simulator's own tests and
// the end-to-end tests): started on a free loopback port (port 0, the port
// read back from its first line), stopped by a signal to its own pid.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlane::sim::test {

class SimProcess {
 public:
  // Starts the simulator with these arguments (no port argument means port
  // 0 is added). Its stderr, the call log, goes to a temporary file.
  explicit SimProcess(std::vector<std::string> args = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The port it listens on, or nullopt when it ended before becoming ready.
  std::optional<unsigned> port() const { return port_; }
  std::string corbaloc(const std::string& escapedKey) const;

  // Sends a signal without waiting (SIGSTOP, say).
  void Signal(int signal) const;
  // Stops the process (SIGSTOP) and returns once it is stopped: a signal
  // arrives asynchronously, and until then the process still reads.
  void Pause();
  // Sends the signal and waits for the process: its exit code, or 128 plus
  // the signal number when a signal ended it.
  int Stop(int signal);
  // Sends the signal and waits at most `limitMs` for the process: its exit
  // code as Stop gives it, or nullopt when it is still running (the
  // destructor kills it then).
  std::optional<int> StopWithin(int signal, int limitMs);
  // Waits for a process that ends by itself (one that refused to start).
  int Wait();
  bool stopped() const { return status_ >= 0; }

  // Everything written to stderr so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::optional<unsigned> port_;
  std::string logPath_;
  int status_ = -1;
};

// A program run to its end: its exit code (128 + signal when a signal
// ended it, -1 when it was still running after `limitMs` and was killed),
// standard output and standard error.
struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(std::vector<std::string> args, int limitMs = 60000);

// The built simulator's path.
std::string SimBinary();

// A small set-up file in the temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& text);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vorlane::sim::test
