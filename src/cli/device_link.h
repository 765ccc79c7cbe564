// The one TCP connection to the device, blocking with deadlines: plain
// POSIX sockets, so that the client needs nothing of Qt beyond QtCore.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "messaging/bytes.h"

namespace vorlane::cli {

using Deadline = std::chrono::steady_clock::time_point;

class DeviceLink {
 public:
  DeviceLink() = default;
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Resolves the host (a name or an address) and connects to the first
  // address that answers before the deadline. Empty on success, else why not.
  std::string Connect(const std::string& host, std::uint16_t port, Deadline deadline);

  // Writes all the bytes. Empty on success, else why not.
  std::string Send(ByteView bytes, Deadline deadline);

  // The two ends of the connection (numeric address, port), once connected.
  struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
  };
  Endpoint Local() const;
  Endpoint Peer() const;

  enum class ReadResult { Data, TimedOut, Closed, Failed };
  // Waits for data until the deadline and appends what one read delivered,
  // at most `most` bytes (at least 1).
  ReadResult Read(Deadline deadline, ByteString& into, std::size_t most, std::string& error);

 private:
  void Close();
  int fd_ = -1;
};

}  // namespace vorlane::cli
