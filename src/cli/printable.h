// The one escaper for outside text on vorlanectl's lines of output: device
// names and hosts of a plan, what a peer that is not the device sent. No
// such text can start a line of its own, forge a summary or hide a byte.
#pragma once

#include <QString>
#include <QStringView>

#include "messaging/bytes.h"

namespace vorlane::cli {

// A character shown as it is: not a control or format character, not a
// line or paragraph separator, not unassigned.
bool IsPrintable(char32_t c);

// Printable characters as they are, a backslash doubled; \n, \r and \t;
// any other control or unprintable character as \xNN (up to U+00FF) or
// \u{NNNN}.
QString Escaped(QStringView text);

// Bytes in double quotes: printable ASCII as it is (a double quote and a
// backslash escaped), every other byte as above.
QString QuotedBytes(ByteView bytes);

}  // namespace vorlane::cli
