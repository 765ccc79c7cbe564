#include "inspector_hooks.h"

#include <cstdio>

#include <QAction>
#include <QFile>
#include <QHostAddress>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTimer>

#include "device_socket.h"
#include "inspector/traffic_inspector.h"

namespace vorlane {

namespace {

const QString kFrameTip = QStringLiteral(
    "Every message of the session, decoded: Ctrl+I or \"Open traffic inspector\" in this pane's context menu.");

TrafficEndpoint Endpoint(const QHostAddress& address, quint16 port) {
  bool v4 = false;
  const quint32 ipv4 = address.toIPv4Address(&v4);
  return {(v4 ? QHostAddress(ipv4) : address).toString().toStdString(), port};
}

}  // namespace

InspectorHooks::InspectorHooks(QWidget& window, DeviceSocket& socket, QPlainTextEdit& txPane, QPlainTextEdit& rxPane)
    : window_(window), socket_(socket) {
  connect(&socket_, &DeviceSocket::connected, this, [this] {
    log_.Connected(Endpoint(socket_.localAddress(), socket_.localPort()),
                   Endpoint(socket_.peerAddress(), socket_.peerPort()));
  });
  connect(&socket_, &DeviceSocket::received, this, [this](const ByteString& bytes) { log_.Received(bytes); });
  connect(&socket_, &DeviceSocket::closedByConsole, this, [this] { log_.ClosedByConsole(); });
  connect(&socket_, &DeviceSocket::peerClosed, this, [this] { log_.PeerClosed(socket_.peerReset()); });
  connect(&socket_, &DeviceSocket::errorEvent, this,
          [this](int number, const QString& description) { log_.Error(number, description.toStdString()); });

  // Parented to the window, so Qt deletes it with the window.
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), &window_);
  shortcut->setObjectName(QStringLiteral("shortcutTrafficInspector"));
  connect(shortcut, &QShortcut::activated, this, &InspectorHooks::OpenInspector);

  AddToPane(txPane);
  AddToPane(rxPane);
}

InspectorHooks::~InspectorHooks() = default;

void InspectorHooks::AddToPane(QPlainTextEdit& pane) {
  if (QWidget* frame = pane.parentWidget()) frame->setToolTip(kFrameTip);
  pane.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&pane, &QWidget::customContextMenuRequested, this, [this, &pane](const QPoint& at) {
    // The menu is deleted when exec's nested loop returns, whether or not an entry was chosen.
    std::unique_ptr<QMenu> menu(PaneMenu(pane, at));
    menu->exec(pane.viewport()->mapToGlobal(at));
  });
}

QMenu* InspectorHooks::PaneMenu(QPlainTextEdit& pane, const QPoint& at) {
  QMenu* menu = pane.createStandardContextMenu(at);
  menu->addSeparator();
  QAction* open = menu->addAction(QString::fromLatin1(kOpenInspectorText), this, &InspectorHooks::OpenInspector);
  open->setObjectName(QStringLiteral("actOpenTrafficInspector"));
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  return menu;
}

void InspectorHooks::OpenInspector() {
  // Made once and kept; later calls only show, raise and activate the same window.
  if (!inspector_) {
    inspector_ = std::make_unique<TrafficInspector>(log_, &window_);
    inspector_->setErrorReporter([this](const QString& title, const QString& text) {
      // errorReporter_ is read when a report is made, so a reporter set after opening still
      // receives it.
      if (errorReporter_) errorReporter_(title, text);
    });
  }
  inspector_->show();
  inspector_->raise();
  inspector_->activateWindow();
}

std::optional<QString> InspectorHooks::StartCapture(const QString& path) {
  std::string error;
  // Told once, in a box and on standard error (the console may have been
  // started from a script that watches it); the session goes on without it.
  auto onFailure = [this, path](std::uint64_t firstMissing, const std::string& reason) {
    const QString text = QStringLiteral("The capture file %1 could not be written: %2. It holds the messages before "
                                        "message %3, each whole; from message %3 on the session is not captured.")
                             .arg(path, QString::fromLocal8Bit(reason.c_str()))
                             .arg(firstMissing);
    std::fprintf(stderr, "vorlane: %s\n", text.toLocal8Bit().constData());
    // From the event loop: the failure comes from inside a socket's signal
    // or a send, where a box's own event loop must not run.
    QTimer::singleShot(0, this, [this, text] {
      if (errorReporter_) errorReporter_(QStringLiteral("Error"), text);
    });
  };
  // encodeName gives the path in the file system's own encoding.
  capture_ = LiveCapture::Start(log_, QFile::encodeName(path).toStdString(), error, onFailure);
  // Returns the reason when the capture could not start, nothing when it did.
  if (!capture_) return QStringLiteral("The capture file %1 cannot be written: %2").arg(path, QString::fromStdString(error));
  return std::nullopt;
}

}  // namespace vorlane
