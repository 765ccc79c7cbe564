// The text of an INI file in the format of the Windows private-profile
// functions, ISO 8859-1 (one byte per character), read and edited line by
// line so that every line we do not own stays exactly as it was. Reading it
// from disk and saving it back is settings_file.h.
#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace vorlane {

// The text of one INI file. Section and key names match in any letter case;
// spaces and tabs around names and values are not part of them; lines whose
// first non-blank character is ';' are comments. The first matching section,
// and in it the first matching key, is the one read and written. A UTF-8
// byte order mark before the first line is kept but is not part of it, and
// so is a missing line break after the last line.
class IniText {
 public:
  IniText() = default;
  static IniText FromBytes(const QByteArray& bytes);
  QByteArray ToBytes() const;

  // The stored value, or nothing when the section or the key is missing (a
  // key present with nothing after '=' gives an empty text). A carriage
  // return inside the value reads as a space, as SetValue would store it.
  std::optional<QString> Value(QStringView section, QStringView key) const;

  // Stores the value, replacing the key's line, adding the key at the end of
  // its section, or adding the section at the end of the file. Carriage
  // returns and line feeds in the value become spaces so that it stays on
  // its line. Returns false, and changes nothing, when the section, the key
  // or the value holds a character outside ISO 8859-1, which one byte per
  // character cannot store.
  bool SetValue(QStringView section, QStringView key, const QString& value);

 private:
  qsizetype FindSection(QStringView section) const;  // header line or -1
  qsizetype SectionEnd(qsizetype header) const;     // first line after it
  qsizetype FindKey(qsizetype header, QStringView key) const;  // or -1
  void InsertLine(qsizetype at, const QByteArray& line);

  QList<QByteArray> lines_;  // without '\n'; a '\r' before it stays in the line
  bool crlf_ = true;  // lines we add end in CR LF unless the file uses LF alone
  bool byteOrderMark_ = false;
  bool lastLineUnterminated_ = false;  // the file ends without a line break
};

}  // namespace vorlane
