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
#include <functional>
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

// What a streamed read found, told at its end: the counts and reasons of
// OpenedCapture.
struct CaptureSummary {
  std::string error;  // set: the file could not be read, or held no connection
  std::uint64_t packets = 0;
  std::uint32_t connections = 0;
  std::uint64_t skipped = 0;
  std::uint64_t gaps = 0;
  std::string warning;
};

// One record of a streamed read, as it is made: its connection's own log
// (which keeps the records near it: a reply's request, say) and the
// connection's number in the capture (1, 2, ... in the order each was found
// to carry GIOP; the record's own `connection` counts in that log alone).
// The record and its bytes are valid during the call only.
struct StreamedRecord {
  const TrafficLog& log;
  const TrafficRecord& record;
  std::uint32_t connection;
};
using RecordSink = std::function<void(const StreamedRecord&)>;

// The file at `path`. Connections are put into the log in the order they
// began; a connection's requests, replies and events in the order of their
// time stamps.
OpenedCapture ReadCapture(const std::string& path, const CaptureReadOptions& options = {});
// The same from an open stream (a file in memory, for one); the stream is
// closed when done.
OpenedCapture ReadCapture(std::FILE* stream, const CaptureReadOptions& options = {});

// The file read as a stream, for files of any size: each connection's
// records go to `sink` as soon as their order is sure (a connection's in
// the order of their times, as ReadCapture has them; the connections
// interleaved as their packets come), and the memory it takes stays flat
// whatever the file's size. What a whole read holds without bound is
// bounded here: out-of-order bytes, events held for their order and bytes
// before a connection's first GIOP message (a few MiB each per connection).
// A connection whose two ends have closed with nothing left out is over: a
// packet of it that comes later is not read.
CaptureSummary StreamCapture(const std::string& path, const CaptureReadOptions& options, const RecordSink& sink);
CaptureSummary StreamCapture(std::FILE* stream, const CaptureReadOptions& options, const RecordSink& sink);

}  // namespace vorlane
