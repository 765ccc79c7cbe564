// A peer on 127.0.0.1 that writes as fast as the kernel takes it, on a
// thread of its own: the client's socket never runs dry, which an event
// loop in the test process cannot promise. It accepts one connection,
// waits for the first bytes of the request, then writes `chunk` over and
// over until the client hangs up or `maxBytes` have gone.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace cli_test {

class FloodPeer {
 public:
  // gated: after the request, wait for Go() (at most a minute) before writing.
  FloodPeer(std::string chunk, std::uint64_t maxBytes, bool gated = false)
      : chunk_(std::move(chunk)), maxBytes_(maxBytes), gated_(gated) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodPeer() {
    Go();
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept() still waiting
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  FloodPeer(const FloodPeer&) = delete;
  FloodPeer& operator=(const FloodPeer&) = delete;

  unsigned port() const { return port_; }
  // Waits for the peer to finish: true when the client hung up first.
  bool ClientHungUp() {
    if (thread_.joinable()) thread_.join();
    return hungUp_;
  }
  std::uint64_t sent() const { return sent_; }
  bool requestSeen() const { return requestSeen_; }
  void Go() {
    const std::lock_guard lock(mutex_);
    go_ = true;
    gate_.notify_all();
  }

 private:
  void Serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char request[256];
    if (::recv(fd, request, sizeof request, 0) > 0) {
      requestSeen_ = true;
      if (gated_) {
        std::unique_lock lock(mutex_);
        gate_.wait_for(lock, std::chrono::minutes(1), [this] { return go_; });
      }
      while (sent_ < maxBytes_) {
        const ssize_t wrote = ::send(fd, chunk_.data(), chunk_.size(), MSG_NOSIGNAL);
        if (wrote <= 0) {
          hungUp_ = true;
          break;
        }
        sent_ += static_cast<std::uint64_t>(wrote);
      }
    }
    ::close(fd);
  }

  std::string chunk_;
  std::uint64_t maxBytes_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<bool> hungUp_{false};
  bool gated_ = false;
  std::atomic<bool> requestSeen_{false};
  std::mutex mutex_;
  std::condition_variable gate_;
  bool go_ = false;
};

}  // namespace cli_test
