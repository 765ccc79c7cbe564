#include "traffic_panes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

namespace vorlane {

void ShowDump(QPlainTextEdit& pane, ByteView bytes) {
  // The dump is ASCII; the pane keeps one line per dump line.
  pane.setPlainText(QString::fromLatin1(HexDump(bytes)));
}

void ClearPane(QPlainTextEdit& pane) { pane.clear(); }

void CopyPane(const QPlainTextEdit& pane) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(pane.toPlainText());
}

}  // namespace vorlane
