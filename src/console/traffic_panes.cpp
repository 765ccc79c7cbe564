#include "traffic_panes.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vorlane {

namespace {

constexpr std::size_t kBytesPerDumpLine = 16;

std::string NotShownLine(std::size_t count) {
  if (count == 0) return {};
  return "(" + std::to_string(count) + (count == 1 ? " more byte not shown)\r\n" : " more bytes not shown)\r\n");
}

}  // namespace

void DumpWrite::Assign(ByteView bytes) {
  const std::size_t kept = std::min(bytes.size(), kPaneDumpLimit);
  shown.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
  total = bytes.size();
}

std::string PaneDump(const DumpWrite& write) {
  return HexDump(write.shown) + NotShownLine(write.total - write.shown.size());
}

std::string PaneDump(ByteView bytes) {
  DumpWrite write;
  write.Assign(bytes);
  return PaneDump(write);
}

DumpPane::DumpPane(QPlainTextEdit& pane) : pane_(pane) {
  // Any change we did not make (typing, Clear) means the pane no longer
  // shows what we last gave it.
  watch_ = QObject::connect(pane_.document(), &QTextDocument::contentsChanged, &pane_, [this] {
    if (!writing_) known_ = false;
  });
}

DumpPane::~DumpPane() { QObject::disconnect(watch_); }

void DumpPane::Show(ByteView bytes) {
  DumpWrite write;
  write.Assign(bytes);
  Show(write);
}

void DumpPane::Show(const DumpWrite& write) {
  if (known_ && write == shown_) return;
  std::size_t firstLine = 0;
  if (known_) {
    const auto differs =
        std::mismatch(shown_.shown.begin(), shown_.shown.end(), write.shown.begin(), write.shown.end()).first;
    firstLine = static_cast<std::size_t>(differs - shown_.shown.begin()) / kBytesPerDumpLine;
  }

  writing_ = true;
  if (firstLine == 0) {
    pane_.setPlainText(QString::fromLatin1(PaneDump(write)));
  } else {
    // The lines before firstLine are the same in both dumps: replace the
    // rest, as one edit that the operator cannot undo (as setPlainText).
    DumpWrite rest;
    rest.shown.assign(write.shown.begin() + static_cast<std::ptrdiff_t>(firstLine * kBytesPerDumpLine),
                      write.shown.end());
    rest.total = write.total - firstLine * kBytesPerDumpLine;
    QTextDocument& document = *pane_.document();
    QTextCursor cursor(document.findBlockByNumber(static_cast<int>(firstLine)));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    document.setUndoRedoEnabled(false);
    cursor.insertText(QString::fromLatin1(PaneDump(rest)));
    document.setUndoRedoEnabled(true);
    document.setModified(false);
    pane_.moveCursor(QTextCursor::Start);
    pane_.horizontalScrollBar()->setValue(pane_.horizontalScrollBar()->minimum());
    pane_.verticalScrollBar()->setValue(pane_.verticalScrollBar()->minimum());
  }
  writing_ = false;
  shown_ = write;
  known_ = true;
}

void ClearPane(QPlainTextEdit& pane) { pane.clear(); }

void CopyPane(const QPlainTextEdit& pane) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(pane.toPlainText());
}

}  // namespace vorlane
