// The transmit and receive panes: each holds one hex dump at a time, which
// the operator may edit, clear or copy.
#pragma once

#include "messaging/bytes.h"

class QPlainTextEdit;

namespace vorlane {

// Replaces the pane's text with the dump of the bytes.
void ShowDump(QPlainTextEdit& pane, ByteView bytes);

void ClearPane(QPlainTextEdit& pane);

// Empties the clipboard of every format, then puts the pane's text on it as
// plain text.
void CopyPane(const QPlainTextEdit& pane);

}  // namespace vorlane
