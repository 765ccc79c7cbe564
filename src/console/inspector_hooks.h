// What the main window carries for the traffic inspector, in one member:
// the traffic log, fed from the device socket's signals and from every
// request sent; the inspector window, opened by Ctrl+I, by "Open traffic
// inspector" in the TX and RX panes' context menu, or at start-up; and the
// live capture file. The window's own layout and behaviour are untouched.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "traffic/capture_file.h"
#include "traffic/traffic_log.h"

class QMenu;
class QPlainTextEdit;
class QPoint;

namespace vorlane {

class DeviceSocket;
class TrafficInspector;

inline constexpr char kOpenInspectorText[] = "Open traffic inspector";

class InspectorHooks : public QObject {
  Q_OBJECT

 public:
  // window: the main window (parent of the inspector, owner of the
  // shortcut); panes: TX and RX, whose frames get the tooltip.
  InspectorHooks(QWidget& window, DeviceSocket& socket, QPlainTextEdit& txPane, QPlainTextEdit& rxPane);
  ~InspectorHooks() override;

  TrafficLog& log() { return log_; }
  // The inspector window once it has been opened; nullptr before.
  TrafficInspector* inspector() { return inspector_.get(); }
  // Opens (or raises) the inspector window.
  void OpenInspector();
  // Writes the session's capture to `path` from now on, each message as it
  // goes; the reason when the file cannot be written.
  std::optional<QString> StartCapture(const QString& path);

  // A request written to the device: the bytes shown (password masked).
  void Sent(ByteView shown) { log_.Sent(shown); }

  // Where the inspector reports a failed export.
  using ErrorReporter = std::function<void(const QString& title, const QString& text)>;
  void setErrorReporter(ErrorReporter reporter) { errorReporter_ = std::move(reporter); }

  // The context menu of a pane: its standard menu plus our entry.
  QMenu* PaneMenu(QPlainTextEdit& pane, const QPoint& at);

 private:
  void AddToPane(QPlainTextEdit& pane);

  QWidget& window_;
  DeviceSocket& socket_;
  TrafficLog log_;
  std::unique_ptr<LiveCapture> capture_;
  std::unique_ptr<TrafficInspector> inspector_;
  ErrorReporter errorReporter_;
};

}  // namespace vorlane
