// The settings file: an INI file in the format of the Windows private-profile
// functions, ISO 8859-1 (one byte per character), read and written line by
// line so that every line we do not own stays exactly as it was.
#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace vorlane {

// A value read back is cut to this many characters, as the console has
// always read it (a 255-character buffer with its terminator).
inline constexpr qsizetype kIniValueMaxLength = 254;

// The text of one INI file. Section and key names match in any letter case;
// spaces and tabs around names and values are not part of them; lines whose
// first non-blank character is ';' are comments. The first matching section,
// and in it the first matching key, is the one read and written.
class IniText {
 public:
  IniText() = default;
  static IniText FromBytes(const QByteArray& bytes);
  QByteArray ToBytes() const;

  // The stored value, or nothing when the section or the key is missing (a
  // key present with nothing after '=' gives an empty text).
  std::optional<QString> Value(QStringView section, QStringView key) const;

  // Stores the value, replacing the key's line, adding the key at the end of
  // its section, or adding the section at the end of the file. Carriage
  // returns and line feeds in the value become spaces so that it stays on
  // its line; characters outside ISO 8859-1 become '?'.
  void SetValue(QStringView section, QStringView key, const QString& value);

 private:
  qsizetype FindSection(QStringView section) const;  // header line or -1
  qsizetype SectionEnd(qsizetype header) const;     // first line after it
  qsizetype FindKey(qsizetype header, QStringView key) const;  // or -1

  QList<QByteArray> lines_;  // without '\n'; a '\r' before it stays in the line
  bool crlf_ = true;  // lines we add end in CR LF unless the file uses LF alone
};

// The value of Section/Key in the file, or `defaultValue` when the file, the
// section or the key is missing or the file cannot be read. Cut to
// kIniValueMaxLength characters.
QString ReadIni(const QString& fileName, QStringView section, QStringView key,
                const QString& defaultValue);

// Why a save failed, or nothing when it succeeded.
using SaveError = std::optional<QString>;

// Reads the file (a missing one counts as empty), sets one value and saves
// the file with SaveIniText.
SaveError WriteIni(const QString& fileName, QStringView section, QStringView key,
                   const QString& value);

// Loads the file for editing; a missing or unreadable file gives an empty text.
IniText LoadIniText(const QString& fileName);

// Writes the whole text: through a temporary file renamed over the old one
// where the directory allows it, in place otherwise, and with owner-only
// permissions since the file holds a password.
SaveError SaveIniText(const QString& fileName, const IniText& text);

}  // namespace vorlane
