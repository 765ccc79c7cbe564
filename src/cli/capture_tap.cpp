/*
 * Sends each traffic event of a command-line run to a CaptureWriter. Open must succeed before
 * Connected and Write do anything. Connected records the link's endpoints once, and each later
 * Write stamps records with them.
 */
#include "capture_tap.h"

#include <chrono>

namespace vorlane::cli {

std::string CaptureTap::Open(const std::string& path) {
  path_ = path;
  std::string error;
  writer_ = CaptureWriter::Open(path, error);
  // When the writer fails without a reason, the caller still gets a non-empty error text.
  return writer_ ? std::string() : error.empty() ? std::string("cannot be written") : error;
}

void CaptureTap::Connected(const DeviceLink& link) {
  const DeviceLink::Endpoint local = link.Local();
  const DeviceLink::Endpoint peer = link.Peer();
  connection_ = TrafficConnection{.local = {local.address, local.port}, .peer = {peer.address, peer.port}};
  Write(TrafficKind::Connected, {});
}

bool CaptureTap::Write(TrafficKind kind, ByteView bytes) {
  if (!writer_ || !writer_->ok()) return false;
  TrafficRecord record;
  // Numbers start at 1 and count only records that reached the writer. Every record is filed under
  // connection 1.
  record.number = ++count_;
  record.kind = kind;
  record.connection = 1;
  record.wallUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  record.bytes = bytes;  // a view: the record is written before the call returns
  writer_->Write(record, &connection_);
  // Flushing after each record keeps the file complete up to the last event if the process ends
  // abruptly.
  writer_->Flush();
  return !writer_->ok();
}

}  // namespace vorlane::cli
