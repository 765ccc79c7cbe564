// The settings file on disk: an INI file (its text is ini_text.h), loaded
// without opening anything that could block, and saved whole: a new file
// renamed over the old one, or the old one rewritten in place where that
// cannot be.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

#include <QString>
#include <QStringView>

#include "ini_text.h"

namespace vorlane {

// The fourteen settings themselves (section, key, default) are the core's
// table, operations/field_table.h.

// A value read back is cut to this many characters, as the console has
// always read it (a 255-character buffer with its terminator).
inline constexpr qsizetype kIniValueMaxLength = 254;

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
