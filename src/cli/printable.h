// vorlanectl's side of the one escaper of outside text (AppendEscaped in
// messaging/text.h): device names and hosts of a plan, what a peer that is
// not the device sent. No such text can start a line of its own, forge a
// summary or hide a character.
#pragma once

#include <QString>
#include <QStringView>

#include "messaging/bytes.h"

namespace vorlane::cli {

// A character shown as it is: not a control or format character, not a
// line or paragraph separator, not unassigned.
bool IsPrintable(char32_t c);

// Text escaped by the one escaper, IsPrintable saying which characters
// stand as they are.
QString Escaped(QStringView text);

// Bytes in double quotes, as the inspector and the reports show them
// (QuotedText): printable ASCII as it is, every other byte escaped.
QString QuotedBytes(ByteView bytes);

}  // namespace vorlane::cli
