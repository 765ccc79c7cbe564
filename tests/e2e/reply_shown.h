// Whether the receive pane shows one whole reply: the console shows a reply
// there only after its branch has run, so a driver of the window waits for
// this instead of for a fixed time.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include "messaging/bytes.h"

namespace vorlane::e2e {

// The bytes a hex dump shows: the hex column (the first 48 characters) of
// every line.
inline ByteString DumpBytes(const QString& dump) {
  ByteString bytes;
  for (const QString& line : dump.split(QLatin1Char('\n'))) {
    for (const QString& hex : line.left(48).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      bytes.push_back(static_cast<std::uint8_t>(hex.toUInt(nullptr, 16)));
    }
  }
  return bytes;
}

// True when the bytes are exactly one whole GIOP message (its size field
// read in the byte order its flags declare).
inline bool IsWholeMessage(const ByteString& bytes) {
  if (bytes.size() < 12 || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'O' || bytes[3] != 'P') {
    return false;
  }
  const bool little = (bytes[6] & 1) != 0;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size = size << 8 | bytes[little ? 11 - i : 8 + i];
  return bytes.size() == std::size_t{size} + 12;
}

inline bool ShowsWholeReply(const QPlainTextEdit& rxPane) {
  return IsWholeMessage(DumpBytes(rxPane.toPlainText()));
}

}  // namespace vorlane::e2e
