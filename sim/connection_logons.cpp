/*
 * Keeps a logon state for each client connection of the omniORB server, keyed by the peer address
 * text of that connection. `Install` registers two interceptors. The request interceptor stores
 * the caller's peer in a thread-local before the upcall, so `Set` and `Require`, called from a
 * servant, act on the calling connection. The accept interceptor clears any state left under a
 * reused peer address, then drops the entries of peers that no longer have a connected socket in
 * this process.
 */
#include "connection_logons.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>

#include "device.hh"
#include "servants.h"

namespace vorlane::sim {
namespace {

using omni::omniInterceptors;

// The object the interceptors report to; before `Install`, accepts pass through untouched.
ConnectionLogons* installed = nullptr;
// The connection of the call this thread runs: the interceptor runs on the
// thread that then makes the upcall.
thread_local std::string currentPeer;

CORBA::Boolean OnAccept(omniInterceptors::serverAcceptConnection_T::info_T& info) {
  if (!installed) return true;
  installed->Forget(info.peeraddress());
  // When `/proc/self/fd` cannot be read, nothing is pruned.
  if (const auto open = OpenTcpPeers()) {
    if (const std::size_t dropped = installed->KeepOnly(*open); dropped > 0) {
      WriteLogLine("dropped the logon states of " + std::to_string(dropped) + " closed connections; " +
                   std::to_string(installed->size()) + " held");
    }
  }
  return true;
}

// The text has to match what `peeraddress()` gives, or `KeepOnly` would drop live entries. IPv6
// addresses are put in brackets, and other families or a failed conversion give empty text.
std::string PeerName(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (!inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return {};
    return std::string("giop:tcp:") + text + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (!inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return {};
    return std::string("giop:tcp:[") + text + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  return {};
}

CORBA::Boolean OnRequest(omniInterceptors::serverReceiveRequest_T::info_T& info) {
  currentPeer = info.peeraddress();
  return true;
}

}  // namespace

void ConnectionLogons::Install() {
  installed = this;
  omniInterceptors* interceptors = omniORB::getInterceptors();
  interceptors->serverAcceptConnection.add(OnAccept);
  interceptors->serverReceiveRequest.add(OnRequest);
}

// Only meaningful within an upcall, after `OnRequest` has set this thread's peer.
void ConnectionLogons::Set(State state) {
  const std::lock_guard lock(mutex_);
  states_[currentPeer] = state;
}

void ConnectionLogons::Forget(const std::string& peer) {
  const std::lock_guard lock(mutex_);
  states_.erase(peer);
}

std::size_t ConnectionLogons::KeepOnly(const std::set<std::string>& openPeers) {
  const std::lock_guard lock(mutex_);
  // Returns how many entries were removed.
  return std::erase_if(states_, [&](const auto& entry) { return !openPeers.contains(entry.first); });
}

std::size_t ConnectionLogons::size() const {
  const std::lock_guard lock(mutex_);
  return states_.size();
}

std::optional<std::set<std::string>> OpenTcpPeers() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::set<std::string> peers;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not plain numbers, such as "." and "..".
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Fails (ENOTSOCK, ENOTCONN) for everything but a connected socket.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    // Empty names (non-IP sockets) are not added.
    if (std::string name = PeerName(address); !name.empty()) peers.insert(std::move(name));
  }
  ::closedir(dir);
  return peers;
}

// When logons are not required, every call passes. A connection with no entry counts as `Never`.
void ConnectionLogons::Require() const {
  if (!required_) return;
  State state = State::Never;
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = states_.find(currentPeer); found != states_.end()) state = found->second;
  }
  switch (state) {
    case State::LoggedOn: return;
    case State::Never: throw DUV::NotLoggedOn("log on first: this connection has not logged on");
    case State::Refused: throw DUV::NotLoggedOn("log on first: the last logon on this connection was refused");
    case State::LoggedOff: throw DUV::NotLoggedOn("log on again: this connection has logged off");
  }
}

}  // namespace vorlane::sim
