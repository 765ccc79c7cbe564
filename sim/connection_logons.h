// Who has logged on, per client connection. omniORB gives a servant no handle
// on the connection a call came in on, so two of its interceptors supply one:
// each request records its connection's peer address ("giop:tcp:HOST:PORT",
// unique among open connections, since each has its own source port) for the
// thread that runs the call, and each accepted connection starts logged off,
// so a new connection that reuses a closed one's port inherits nothing.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace vorlane::sim {

class ConnectionLogons {
 public:
  explicit ConnectionLogons(bool required) : required_(required) {}

  // Registers the interceptors with the running ORB; one registry per process.
  void Install();

  void LoggedOn() { Set(State::LoggedOn); }
  void Refused() { Set(State::Refused); }
  void LoggedOff() { Set(State::LoggedOff); }
  // A connection from this peer address was accepted: it starts afresh.
  void Forget(const std::string& peer);

  // Raises DUV::NotLoggedOn, saying why, unless the calling connection is
  // logged on or logons are optional.
  void Require() const;

 private:
  enum class State { Never, Refused, LoggedOff, LoggedOn };
  void Set(State state);

  const bool required_;
  mutable std::mutex mutex_;
  std::map<std::string, State> states_;  // by peer address
};

}  // namespace vorlane::sim
