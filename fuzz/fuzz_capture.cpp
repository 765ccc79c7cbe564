// The capture reader over arbitrary files: whatever the bytes, it ends
// with a log or a reason, never reads outside them, and a log it gives
// holds only whole records of the connections it found; read as a stream,
// the same: every record of a connection it then counts. (Mutated captures
// through tshark with the dissector: tests/dissector/capture_fuzz.cpp.)
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "traffic/capture_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  vorlane::CaptureReadOptions options;
  if (data[0] & 1) options.devicePort = 5003;
  const vorlane::OpenedCapture opened = vorlane::ReadCapture(stream, options);
  if ((opened.log == nullptr) == opened.error.empty()) __builtin_trap();
  // A file cut short is said only of one that was read.
  if (opened.log == nullptr && !opened.warning.empty()) __builtin_trap();
  if (opened.log != nullptr) {
    if (opened.connections == 0) __builtin_trap();
    for (std::size_t i = 0; i < opened.log->size(); ++i) {
      if (opened.log->at(i).connection == 0 || opened.log->at(i).connection > opened.connections) __builtin_trap();
    }
  }

  stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  std::uint32_t highest = 0;
  const vorlane::CaptureSummary summary = vorlane::StreamCapture(stream, options, [&](const vorlane::StreamedRecord& s) {
    if (s.connection == 0 || s.record.connection != 1) __builtin_trap();
    if (s.connection > highest) highest = s.connection;
  });
  if (summary.error.empty() != (summary.connections > 0)) __builtin_trap();
  if (highest != summary.connections) __builtin_trap();
  // The counts of the file itself are the whole read's.
  if (summary.packets != opened.packets || summary.skipped != opened.skipped) __builtin_trap();
  return 0;
}
