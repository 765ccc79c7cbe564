// --capture: a run's traffic as the console's capture file has it, one
// record per request sent and per read received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device_link.h"
#include "messaging/bytes.h"
#include "traffic/capture_file.h"

namespace vorlane::cli {

class CaptureTap {
 public:
  // Empty on success, else why the file cannot be written.
  std::string Open(const std::string& path);
  bool active() const { return writer_ != nullptr; }
  void Connected(const DeviceLink& link);
  // Whether the write failed just now (the file is incomplete from here).
  bool Write(TrafficKind kind, ByteView bytes);
  const std::string& path() const { return path_; }
  std::uint64_t count() const { return count_; }

 private:
  std::unique_ptr<CaptureWriter> writer_;
  TrafficConnection connection_;
  std::string path_;
  std::uint64_t count_ = 0;
};

}  // namespace vorlane::cli
