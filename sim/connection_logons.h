// Who has logged on, per client connection. omniORB gives a servant no handle
// on the connection a call came in on, so two of its interceptors supply one:
// each request records its connection's peer address ("giop:tcp:HOST:PORT",
// unique among open connections, since each has its own source port) for the
// thread that runs the call, and each accepted connection starts logged off,
// so a new connection that reuses a closed one's port inherits nothing.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
  // A connection from this peer address was accepted: it starts afresh,
  // and the entries of peers no longer connected go.
  void Forget(const std::string& peer);
  // Keeps only the entries of these peers; how many went.
  std::size_t KeepOnly(const std::set<std::string>& openPeers);
  // How many connections have an entry.
  std::size_t size() const;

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

// The peer addresses of this process's connected TCP sockets, spelt as
// omniORB spells them ("giop:tcp:127.0.0.1:54321", "giop:tcp:[::1]:54321");
// nothing when /proc/self/fd cannot be read.
std::optional<std::set<std::string>> OpenTcpPeers();

}  // namespace vorlane::sim
