/*
 * Decides which characters stand unescaped and adapts Qt text and raw bytes to the shared escaper.
 * Escaped walks the text one code point at a time, and QuotedBytes takes QuotedText's result as
 * Latin-1.
 */
#include "printable.h"

#include <string>

#include <QChar>
#include <QList>

#include "messaging/text.h"

namespace vorlane::cli {

bool IsPrintable(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      return true;
  }
}

QString Escaped(QStringView text) {
  std::string out;
  for (const char32_t c : text.toUcs4()) AppendEscaped(out, c, IsPrintable(c));
  return QString::fromStdString(out);
}

QString QuotedBytes(ByteView bytes) { return QString::fromLatin1(QuotedText(bytes)); }

}  // namespace vorlane::cli
