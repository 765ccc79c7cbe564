// The session's traffic as a capture file that Wireshark and tshark open
// and decode as GIOP over TCP: pcap (libpcap) with Ethernet, IPv4 or IPv6
// and TCP headers made up around the bytes, between the connection's real
// endpoints, with its real times. Each connection is one TCP stream: a
// handshake at its first packet, sequence numbers that follow the bytes,
// and the end the connection had (FINs, or a reset from the device).
// The bytes are the log's, so a password is masked ('*' for each byte).
// Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "traffic_log.h"

namespace vorlane {

class CaptureWriter {
 public:
  // Creates or truncates the file and writes the pcap header; nullptr and
  // the reason in `error` when the file cannot be written.
  static std::unique_ptr<CaptureWriter> Open(const std::string& path, std::string& error);
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // The packets of one record; a record of a connection not yet seen in
  // this file starts that connection's stream with a handshake first.
  void Write(const TrafficRecord& record, const TrafficConnection* connection);
  // Everything written so far reaches the file.
  void Flush();
  // False once a write failed (disk full, say); the file is then incomplete.
  bool ok() const { return ok_; }

 private:
  struct Stream;
  CaptureWriter() = default;
  Stream& StreamOf(const TrafficRecord& record, const TrafficConnection& connection);
  void Packet(Stream& stream, bool fromConsole, std::uint8_t flags, ByteView payload, std::int64_t wallUs);
  void Data(Stream& stream, bool fromConsole, ByteView bytes, std::int64_t wallUs);

  struct PcapHandles;
  std::unique_ptr<PcapHandles> pcap_;
  std::map<std::uint32_t, std::unique_ptr<Stream>> streams_;
  bool ok_ = true;
};

// Writes the records at these indexes of the log (all of them when
// `indexes` is empty) to a new capture file; the reason when it fails.
std::optional<std::string> ExportCapture(const TrafficLog& log, std::span<const std::size_t> indexes,
                                         const std::string& path);

// Keeps a capture file of the session as it happens: every record the log
// takes is written and flushed at once, so the file is readable up to the
// last message whatever becomes of the console.
class LiveCapture : public TrafficListener {
 public:
  // nullptr and the reason in `error` when the file cannot be written.
  static std::unique_ptr<LiveCapture> Start(TrafficLog& log, const std::string& path, std::string& error);
  ~LiveCapture() override;
  void TrafficAppended(const TrafficRecord& record) override;

 private:
  LiveCapture(TrafficLog& log, std::unique_ptr<CaptureWriter> writer);
  TrafficLog& log_;
  std::unique_ptr<CaptureWriter> writer_;
};

}  // namespace vorlane
