// The transmit and receive panes: each holds one hex dump at a time, which
// the operator may edit, clear or copy.
#pragma once

#include <cstddef>
#include <string>

#include <QMetaObject>

#include "messaging/bytes.h"

class QPlainTextEdit;

namespace vorlane {

// A pane dumps every byte of a write up to the largest message the device
// may send (32 767 bytes, 2048 lines); the whole of a larger one would be
// hundreds of thousands of characters to lay out, so beyond that one last
// line says how many more there were.
inline constexpr std::size_t kPaneDumpLimit = 32767;

// One pane write: the bytes the pane will dump (at most kPaneDumpLimit of
// them) and how many bytes the write had in all.
struct DumpWrite {
  ByteString shown;
  std::size_t total = 0;

  void Assign(ByteView bytes);
  bool operator==(const DumpWrite&) const = default;
};

// The pane's text for a write: HexDump of the shown bytes, then, when some
// were left out, "(N more bytes not shown)" on a line of its own.
std::string PaneDump(const DumpWrite& write);
std::string PaneDump(ByteView bytes);

// A pane and what it was last given. Show() replaces the pane's text the
// way QPlainTextEdit::setPlainText does (view back at the top, no undo),
// but rewrites only the lines from the first one that changes: a message
// that grows over many reads costs what it adds, and the same bytes again
// cost nothing. An edit by the operator is noticed and the next write then
// replaces everything.
class DumpPane {
 public:
  explicit DumpPane(QPlainTextEdit& pane);
  ~DumpPane();
  DumpPane(const DumpPane&) = delete;
  DumpPane& operator=(const DumpPane&) = delete;

  void Show(const DumpWrite& write);
  void Show(ByteView bytes);

  QPlainTextEdit& widget() const { return pane_; }

 private:
  QPlainTextEdit& pane_;
  QMetaObject::Connection watch_;
  DumpWrite shown_;
  bool known_ = false;    // the pane's text is the dump of shown_
  bool writing_ = false;  // our own write is under way
};

void ClearPane(QPlainTextEdit& pane);

// Empties the clipboard of every format, then puts the pane's text on it as
// plain text.
void CopyPane(const QPlainTextEdit& pane);

}  // namespace vorlane
