// The settings file: an INI file in the format of the Windows private-profile
// functions, ISO 8859-1 (one byte per character), read and written line by
// line so that every line we do not own stays exactly as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <array>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace vorlane {

// The fourteen settings themselves (section, key, default) are the core's
// table, operations/field_table.h.

// A value read back is cut to this many characters, as the console has
// always read it (a 255-character buffer with its terminator).
inline constexpr qsizetype kIniValueMaxLength = 254;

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

// The value of Section/Key in the file, or `defaultValue` when the file, the
// section or the key is missing or the file cannot be read. Cut to
// kIniValueMaxLength characters.
QString ReadIni(const QString& fileName, QStringView section, QStringView key,
                const QString& defaultValue);

// Why a save failed, or nothing when it succeeded.
using SaveError = std::optional<QString>;

// Reads the file (a missing one counts as empty), sets one value and saves
// the file with SaveIniText. A value SetValue refuses is an error.
SaveError WriteIni(const QString& fileName, QStringView section, QStringView key,
                   const QString& value);

// What loading the file found: its text, and whether it was there at all.
// A file that is there but cannot be read (no read permission, an I/O
// error, a directory or a FIFO in its place) is not a missing one: its
// contents are unknown, so it must not be replaced.
struct LoadedIni {
  IniText text;              // empty unless the file was read
  bool missing = false;      // nothing at the path (or a link to nothing)
  bool regularFile = false;  // a regular file (or a link to one) is there
  std::optional<QString> unreadable;  // set: why the file there could not be read
};

// Loads the file for editing. The path is never opened in a way that could
// block, and only a regular file (or a symbolic link to one) is read.
LoadedIni LoadIniFile(const QString& fileName);
// The text alone: a missing or unreadable file gives an empty one.
IniText LoadIniText(const QString& fileName);
// The file's text to change and save back (empty for a missing file), or
// why it must not be saved: a file that is there but cannot be read would
// lose what it holds. Every save of the settings starts here.
struct IniForSaving {
  IniText text;
  SaveError refusal;
};
IniForSaving LoadIniForSaving(const QString& fileName);

// Writes the whole text and makes sure it reached the disk. Normally through
// a temporary file in the same directory, synced and renamed over the old
// one, which takes the old file's mode and owner (a new file is owner-only,
// since it holds a password). In place, keeping the file itself, when the
// file has several hard links, when the directory takes no new file, or when
// the old owner cannot be given to a new file: then room for the new
// contents is reserved first, and a write that fails puts the old contents
// back. A symbolic link to a regular file is written through, the link
// staying a link. A path that is not a regular file, or a link to none, is
// refused.
SaveError SaveIniText(const QString& fileName, const IniText& text);

// Test seam: the call that writes the settings file's bytes, ::pwrite unless
// a test sets another. Returns the call it replaces.
using SettingsWriteCall = ssize_t (*)(int fd, const void* data, std::size_t size, off_t offset);
SettingsWriteCall SetSettingsWriteCallForTesting(SettingsWriteCall call);
// The same for the call that reads it, ::pread unless a test sets another.
using SettingsReadCall = ssize_t (*)(int fd, void* data, std::size_t size, off_t offset);
SettingsReadCall SetSettingsReadCallForTesting(SettingsReadCall call);

}  // namespace vorlane
