// Reads a capture file (pcap or pcapng, through libpcap) back into a
// traffic log, as the console's tap would have recorded the session: the
// console's own exports and --capture files, and captures of a real session
// made by dumpcap, tcpdump or Wireshark. Each TCP connection that carries
// GIOP is put back together from its segments (split or merged, out of
// order or sent again, by sequence number) and becomes one connection of
// the log: its requests, its replies in any chunking, and its end.
// Qt-free.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "traffic_log.h"

namespace vorlane {

struct CaptureReadOptions {
  // The device's TCP port; without it the device is the end that receives
  // the first GIOP Request of a connection.
  std::optional<std::uint16_t> devicePort;
};

struct OpenedCapture {
  std::unique_ptr<TrafficLog> log;  // nullptr when the file could not be read
  std::string error;                // why not, for the operator
  std::uint64_t packets = 0;        // packets read from the file
  std::uint32_t connections = 0;    // GIOP connections found
  std::uint64_t skipped = 0;        // packets that were no TCP of a GIOP connection
  // Segments whose bytes never completed (a gap in a connection's stream):
  // their connection ends there.
  std::uint64_t gaps = 0;
  // Read, but not whole: the file ends inside a packet, or is damaged
  // after the packets read (empty when the file was read to its end).
  std::string warning;
};

// The file at `path`. Connections are put into the log in the order they
// began; a connection's requests, replies and events in the order of their
// time stamps.
OpenedCapture ReadCapture(const std::string& path, const CaptureReadOptions& options = {});
// The same from an open stream (a file in memory, for one); the stream is
// closed when done.
OpenedCapture ReadCapture(std::FILE* stream, const CaptureReadOptions& options = {});

}  // namespace vorlane
