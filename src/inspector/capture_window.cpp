/*
 * Opens a capture file in an inspector window. OpenCaptureWindow reads the file into a log through
 * ReadCapture, and the window takes ownership of that log, so the log lasts as long as the
 * inspector that reads it.
 */
#include "capture_window.h"

#include <QFileInfo>

#include "traffic/capture_reader.h"

namespace vorlane {

CaptureWindow::CaptureWindow(std::unique_ptr<TrafficLog> log, const QString& path, QWidget* parent)
    : detail::OwnedLog{std::move(log)}, TrafficInspector(*owned, parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(kTitle + QStringLiteral(" - ") + QFileInfo(path).fileName());
  setWindowFilePath(path);
  // A capture's session starts with its first packet, not when it was read.
  if (owned->size() > 0) model().setTimeOrigin(owned->at(0).steadyUs);
}

CaptureWindow* OpenCaptureWindow(const QString& path, std::optional<std::uint16_t> devicePort, QString& error) {
  CaptureReadOptions options;
  options.devicePort = devicePort;
  OpenedCapture opened = ReadCapture(path.toStdString(), options);
  // On a failed read no window is made, and error holds the path and the reader's own reason.
  if (!opened.log) {
    error = QStringLiteral("The capture %1 cannot be opened: %2.").arg(path, QString::fromStdString(opened.error));
    return nullptr;
  }
  auto* window = new CaptureWindow(std::move(opened.log), path);
  window->show();
  return window;
}

}  // namespace vorlane
