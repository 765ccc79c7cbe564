#include "traffic_panes.h"

#include <algorithm>
#include <cstring>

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

// Length of the common start of two byte strings.
std::size_t CommonPrefix(ByteView a, ByteView b) {
  const std::size_t n = std::min(a.size(), b.size());
  constexpr std::size_t kStep = 256;
  std::size_t at = 0;
  while (at + kStep <= n && std::memcmp(a.data() + at, b.data() + at, kStep) == 0) at += kStep;
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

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
  const std::size_t common = known_ ? CommonPrefix(shown_.shown, write.shown) : 0;
  const bool sameBytes = known_ && common == shown_.shown.size() && common == write.shown.size();
  if (sameBytes && write.total == shown_.total) return;
  const std::size_t firstLine = common / kBytesPerDumpLine;

  writing_ = true;
  QTextDocument& document = *pane_.document();
  if (firstLine == 0) {
    pane_.setPlainText(QString::fromLatin1(PaneDump(write)));
  } else {
    // The lines before firstLine are the same in both dumps: replace the
    // rest, as one edit that the operator cannot undo (as setPlainText).
    QTextCursor cursor(&document);
    const bool onlyTheCount =
        sameBytes && shown_.total > shown_.shown.size() && write.total > write.shown.size();
    std::string text;
    if (onlyTheCount) {
      // Only the characters that differ are replaced: a change that stays
      // inside one line is laid out alone and repaints nothing out of view
      // (the text layout takes removed plus added characters as its extent).
      const std::string before = NotShownLine(shown_.total - shown_.shown.size());
      const std::string after = NotShownLine(write.total - write.shown.size());
      std::size_t head = 0;
      while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
      std::size_t tail = 0;
      while (tail < before.size() - head && tail < after.size() - head &&
             before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
      }
      const QTextBlock count =
          document.findBlockByNumber(static_cast<int>(shown_.shown.size() / kBytesPerDumpLine + 1));
      cursor.setPosition(count.position() + static_cast<int>(head));
      cursor.setPosition(count.position() + static_cast<int>(before.size() - tail), QTextCursor::KeepAnchor);
      text = after.substr(head, after.size() - head - tail);
    } else {
      DumpWrite rest;
      rest.shown.assign(write.shown.begin() + static_cast<std::ptrdiff_t>(firstLine * kBytesPerDumpLine),
                        write.shown.end());
      rest.total = write.total - firstLine * kBytesPerDumpLine;
      cursor.setPosition(document.findBlockByNumber(static_cast<int>(firstLine)).position());
      cursor.setPosition(document.characterCount() - 1, QTextCursor::KeepAnchor);
      text = PaneDump(rest);
    }
    document.setUndoRedoEnabled(false);
    // Inside an edit block the cursor does not lay the line out to find
    // its own x position.
    cursor.beginEditBlock();
    cursor.insertText(QString::fromLatin1(text));
    cursor.endEditBlock();
    document.setUndoRedoEnabled(true);
    document.setModified(false);
    // Where setPlainText leaves the view: at the start.
    const QTextCursor current = pane_.textCursor();
    if (current.position() != 0 || current.hasSelection()) pane_.moveCursor(QTextCursor::Start);
    for (QScrollBar* bar : {pane_.horizontalScrollBar(), pane_.verticalScrollBar()}) {
      if (bar->value() != bar->minimum()) bar->setValue(bar->minimum());
    }
  }
  writing_ = false;
  if (sameBytes) {
    shown_.total = write.total;
  } else {
    shown_ = write;
  }
  known_ = true;
}

void ClearPane(QPlainTextEdit& pane) { pane.clear(); }

void CopyPane(const QPlainTextEdit& pane) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(pane.toPlainText());
}

}  // namespace vorlane
