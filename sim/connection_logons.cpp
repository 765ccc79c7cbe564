#include "connection_logons.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>

#include "device.hh"

namespace vorlane::sim {
namespace {

using omni::omniInterceptors;

ConnectionLogons* installed = nullptr;
// The connection of the call this thread runs: the interceptor runs on the
// thread that then makes the upcall.
thread_local std::string currentPeer;

CORBA::Boolean OnAccept(omniInterceptors::serverAcceptConnection_T::info_T& info) {
  if (installed) installed->Forget(info.peeraddress());
  return true;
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

void ConnectionLogons::Set(State state) {
  const std::lock_guard lock(mutex_);
  states_[currentPeer] = state;
}

void ConnectionLogons::Forget(const std::string& peer) {
  const std::lock_guard lock(mutex_);
  states_.erase(peer);
}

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
