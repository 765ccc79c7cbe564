// The real vorlane-sim binary for an end-to-end test: started on a free
// loopback port (port 0; the port is read back from its ready line) and
// signalled by its process id only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlane::e2e {

class Simulator {
 public:
  // Starts the simulator on port 0 with these further arguments (a
  // "--setup FILE" pair, say) and waits, bounded, for its ready line. Its
  // stderr, the call log, goes to a temporary file.
  explicit Simulator(std::vector<std::string> args = {});
  ~Simulator();  // kills a simulator still running
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The port it listens on; nullopt when it ended or hung before it was ready.
  std::optional<unsigned> port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Sends a signal without waiting (SIGSTOP, say).
  void Signal(int signal) const;
  // Sends the signal and reaps the process: its exit code, or 128 plus the
  // signal number when a signal ended it.
  int Stop(int signal);
  bool stopped() const { return exitCode_.has_value(); }

  // The call log written so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::optional<unsigned> port_;
  std::string logPath_;
  std::optional<int> exitCode_;
};

// A set-up file in the temporary directory, removed with the object.
class SetupFile {
 public:
  explicit SetupFile(const std::string& text);
  ~SetupFile();
  SetupFile(const SetupFile&) = delete;
  SetupFile& operator=(const SetupFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vorlane::e2e
