// The TCP connections of a capture file (pcap or pcapng, read by libpcap),
// each direction's bytes put back in sequence order, still cut where the
// capture's segments were cut. The simulator's own reader: it shares
// nothing with the console, so a reading mistake there cannot hide here.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlane::sim {

// A capture that cannot be used; what() says why, for the operator.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One captured segment's new bytes, in stream order.
struct StreamChunk {
  std::int64_t timeUs = 0;
  std::vector<std::uint8_t> bytes;
};

struct TcpEnd {
  std::string address;  // dotted IPv4 or IPv6 text
  std::uint16_t port = 0;
};

struct CapturedConnection {
  TcpEnd console;
  TcpEnd device;
  std::vector<StreamChunk> toDevice;    // the console's bytes
  std::vector<StreamChunk> fromDevice;  // the device's bytes
  std::size_t gaps = 0;                 // stretches of bytes the capture lacks
};

struct CapturedTraffic {
  std::vector<CapturedConnection> connections;  // by first packet
  std::size_t packets = 0;
};

// Reads the capture at `path`. The device end of each connection is the
// one given by `devicePort`, otherwise the end that received the first
// GIOP Request, or else the one that sent the first GIOP Reply; a
// connection with neither is left out. Throws CaptureError when the file
// is not a capture, is damaged before its first packet, holds no GIOP
// connection (or none on `devicePort`) or more bytes than the limit.
CapturedTraffic ReadCapturedTraffic(const std::string& path, std::optional<std::uint16_t> devicePort);

}  // namespace vorlane::sim
