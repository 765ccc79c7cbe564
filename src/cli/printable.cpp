#include "printable.h"

#include <QChar>
#include <QList>

namespace vorlane::cli {

namespace {

void Append(QString& out, char32_t c, bool printable) {
  static constexpr char kDigits[] = "0123456789abcdef";
  switch (c) {
    case U'\\':
      out += QStringLiteral("\\\\");
      return;
    case U'\n':
      out += QStringLiteral("\\n");
      return;
    case U'\r':
      out += QStringLiteral("\\r");
      return;
    case U'\t':
      out += QStringLiteral("\\t");
      return;
    default:
      break;
  }
  if (printable) {
    out += QString::fromUcs4(&c, 1);
  } else if (c <= 0xff) {
    out += QStringLiteral("\\x");
    out += QLatin1Char(kDigits[c >> 4]);
    out += QLatin1Char(kDigits[c & 0xf]);
  } else {
    out += QStringLiteral("\\u{%1}").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
  }
}

}  // namespace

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
  QString out;
  for (const char32_t c : text.toUcs4()) Append(out, c, IsPrintable(c));
  return out;
}

QString QuotedBytes(ByteView bytes) {
  QString out = QStringLiteral("\"");
  for (const std::uint8_t byte : bytes) {
    if (byte == '"') {
      out += QStringLiteral("\\\"");
    } else {
      Append(out, byte, byte >= 0x20 && byte < 0x7f);
    }
  }
  return out + QLatin1Char('"');
}

}  // namespace vorlane::cli
