// The session's traffic as a capture file that Wireshark and tshark open
// and decode as GIOP over TCP: pcap (libpcap) with Ethernet, IPv4 or IPv6
// and TCP headers made up around the bytes, between the connection's real
// endpoints, with its real times. Each connection is one TCP stream: a
// handshake at its first packet, sequence numbers that follow the bytes,
// and the end the connection had (FINs, or a reset from the device).
// The bytes are the log's, so a password is masked ('*' for each byte),
// also when the log was read from someone else's capture.
// Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // the reason in `error` when the file cannot be written. Only a regular
  // file is written: a FIFO or a device is refused without waiting for a
  // reader, and a symbolic link is not followed unless `followLink` (a file
  // the operator picked in a dialog, say).
  static std::unique_ptr<CaptureWriter> Open(const std::string& path, std::string& error, bool followLink = false);
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // The packets of one record; a record of a connection not yet seen in
  // this file starts that connection's stream with a handshake first.
  void Write(const TrafficRecord& record, const TrafficConnection* connection);
  // Everything written so far reaches the file. When that fails (a full
  // disk, say) the file is cut back to the end of the last packet that was
  // flushed whole, so it stays readable, and nothing more is written.
  void Flush();
  // False once a write failed; the file then ends before the packets of
  // the records written since the last good Flush().
  bool ok() const { return ok_; }
  // Why the write failed (the system's words); empty while ok().
  const std::string& failure() const { return failure_; }

 private:
  struct Stream;
  CaptureWriter() = default;
  Stream& StreamOf(const TrafficRecord& record, const TrafficConnection& connection);
  void Packet(Stream& stream, bool fromConsole, std::uint8_t flags, ByteView payload, std::int64_t wallUs);
  void Data(Stream& stream, bool fromConsole, ByteView bytes, std::int64_t wallUs);

  struct PcapHandles;
  std::unique_ptr<PcapHandles> pcap_;
  std::map<std::uint32_t, std::unique_ptr<Stream>> streams_;
  int fd_ = -1;          // a second descriptor of the file, to cut it back
  long wholeSize_ = 0;   // the file's size after the last good Flush()
  bool ok_ = true;
  int writeError_ = 0;   // errno of a write that failed while a packet was put
  std::string failure_;
};

// Writes the records at these indexes of the log (all of them when
// `indexes` is empty) to a new capture file; the reason when it fails.
std::optional<std::string> ExportCapture(const TrafficLog& log, std::span<const std::size_t> indexes,
                                         const std::string& path);

// Keeps a capture file of the session as it happens: every record the log
// takes is written and flushed at once, so the file is readable up to the
// last message whatever becomes of the console.
//
// A write that fails ends the capture: the file keeps every message before
// the one that failed, whole, and `onFailure` is told once (the first
// message missing, the reason); the log goes on without the file.
class LiveCapture : public TrafficListener {
 public:
  using FailureHandler = std::function<void(std::uint64_t firstMissing, const std::string& reason)>;
  // nullptr and the reason in `error` when the file cannot be written.
  static std::unique_ptr<LiveCapture> Start(TrafficLog& log, const std::string& path, std::string& error,
                                            FailureHandler onFailure = {});
  ~LiveCapture() override;
  void TrafficAppended(const TrafficRecord& record) override;
  bool capturing() const { return writer_ != nullptr; }

 private:
  LiveCapture(TrafficLog& log, std::unique_ptr<CaptureWriter> writer, FailureHandler onFailure);
  void Append(const TrafficRecord& record);
  TrafficLog& log_;
  std::unique_ptr<CaptureWriter> writer_;
  FailureHandler onFailure_;
};

}  // namespace vorlane
