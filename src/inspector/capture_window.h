// An inspector window over a capture file rather than the live session:
// the same list, tree, bytes, filter and exports, the file's name in the
// title. It owns the log the file was read into and goes when closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>

#include "traffic/traffic_log.h"
#include "traffic_inspector.h"

namespace vorlane {

namespace detail {
// Made before the inspector that reads it.
struct OwnedLog {
  std::unique_ptr<TrafficLog> owned;
};
}  // namespace detail

// No Q_OBJECT: moc wants the QObject base first, and the log must be made
// before the inspector that reads it.
class CaptureWindow : private detail::OwnedLog, public TrafficInspector {
 public:
  CaptureWindow(std::unique_ptr<TrafficLog> log, const QString& path, QWidget* parent = nullptr);
};

// Reads the capture and opens it in a window of its own (shown); nullptr
// and the reason, for the operator, when the file cannot be read.
CaptureWindow* OpenCaptureWindow(const QString& path, std::optional<std::uint16_t> devicePort, QString& error);

}  // namespace vorlane
