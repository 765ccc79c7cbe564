#include "inspector_hooks.h"

#include <QAction>
#include <QHostAddress>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>

#include "device_socket.h"
#include "traffic_inspector.h"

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
  if (!inspector_) {
    inspector_ = std::make_unique<TrafficInspector>(log_, &window_);
    inspector_->setErrorReporter([this](const QString& title, const QString& text) {
      if (errorReporter_) errorReporter_(title, text);
    });
  }
  inspector_->show();
  inspector_->raise();
  inspector_->activateWindow();
}

std::optional<QString> InspectorHooks::StartCapture(const QString& path) {
  std::string error;
  capture_ = LiveCapture::Start(log_, path.toStdString(), error);
  if (!capture_) return QStringLiteral("The capture file %1 cannot be written: %2").arg(path, QString::fromStdString(error));
  return std::nullopt;
}

}  // namespace vorlane
