/*
 * Moves the window's settings fields to and from the INI file at path_. Load fills each field
 * listed in kFieldSettings from the file, or from the field's default, and notes whether a regular
 * file could not be read. Save reads the file again, sets every field's value in that text and
 * writes it back with a single SaveIniText call; it refuses when the file Load could not read is
 * still unknown. Values the file cannot hold are sorted by whether the file already had a value
 * for that key, and such a save counts as partial through savedInPart_. LoadReport and
 * SaveAndReport turn these outcomes into sentences for the operator.
 */
#include "window_settings.h"

#include <array>
#include <string_view>

#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include "messaging/text.h"
#include "operations/field_table.h"

namespace vorlane {

namespace {

// Round-trips through UTF-16 so that the messaging library's TrimSpaces can be applied to Qt text.
QString TrimmedOfSpaces(const QString& text) {
  return QString::fromStdU16String(TrimSpaces(text.toStdU16String()));
}

// Finds the line edit by the object name kFieldSettings gives for this row. A window without that
// field stops the process through qFatal instead of returning a null reference.
QLineEdit& FieldEdit(const QWidget& window, std::size_t row) {
  const std::string_view name = kFieldSettings[row].name;
  auto* field = window.findChild<QLineEdit*>(QLatin1String(name));
  if (field == nullptr) qFatal("settings field %s missing from the window", name.data());
  return *field;
}

// Names a key as "section/key" for the reports.
QString KeyName(const ConsoleSetting& setting) {
  return QString::fromLatin1(setting.section) + QLatin1Char('/') + QString::fromLatin1(setting.key);
}

// Keys the file cannot hold: the rest is saved; these keep what the file
// had, or are not stored at all when it had nothing.
QString UnstorableReport(const QStringList& keptOld, const QStringList& notStored) {
  // Builds up to two clauses, each worded for one key or for several. For example, keptOld {"A/x",
  // "B/y"} and an empty notStored give one clause beginning "A/x, B/y hold characters".
  QStringList parts;
  if (keptOld.size() == 1) {
    parts << QStringLiteral("%1 holds a character the file cannot store (it is ISO 8859-1), so the file keeps its "
                            "previous value")
                 .arg(keptOld.front());
  } else if (keptOld.size() > 1) {
    parts << QStringLiteral("%1 hold characters the file cannot store (it is ISO 8859-1), so the file keeps their "
                            "previous values")
                 .arg(keptOld.join(QStringLiteral(", ")));
  }
  if (notStored.size() == 1) {
    parts << QStringLiteral("%1 holds a character the file cannot store (it is ISO 8859-1), so it is not saved")
                 .arg(notStored.front());
  } else if (notStored.size() > 1) {
    parts << QStringLiteral("%1 hold characters the file cannot store (it is ISO 8859-1), so they are not saved")
                 .arg(notStored.join(QStringLiteral(", ")));
  }
  return parts.join(QStringLiteral("; "));
}

}  // namespace

WindowSettings::WindowSettings(QString path, QWidget& window) : path_(std::move(path)), window_(window) {}

void WindowSettings::Load() {
  const LoadedIni loaded = LoadIniFile(path_);
  unreadableAtLoad_.reset();
  loadReport_.reset();
  // loadReport_ is set for any unreadable file. Only a regular one is remembered in
  // unreadableAtLoad_, which is what later makes Save refuse.
  if (loaded.unreadable) {
    if (loaded.regularFile) unreadableAtLoad_ = loaded.unreadable;
    loadReport_ = QStringLiteral("The settings file %1 cannot be read (%2). The fields show their defaults, and the "
                                 "file will not be written over when the console closes.")
                      .arg(path_, *loaded.unreadable);
  }
  for (std::size_t row = 0; row < kFieldSettings.size(); ++row) {
    const ConsoleSetting& setting = kFieldSettings[row].setting;
    const std::optional<QString> stored = loaded.text.Value(QString::fromLatin1(setting.section), QString::fromLatin1(setting.key));
    // The value is cut to kIniValueMaxLength before trimming, so the length limit counts any
    // spaces it holds.
    const QString value = (stored ? *stored : QString::fromLatin1(setting.defaultValue)).left(kIniValueMaxLength);
    FieldEdit(window_, row).setText(TrimmedOfSpaces(value));
  }
}

std::optional<QString> WindowSettings::LoadReport() const { return loadReport_; }

SaveError WindowSettings::Save() {
  // Cleared first so that a refused or failed save never leaves it true from an earlier call.
  savedInPart_ = false;
  // One read and one atomic write for all fourteen keys: a failure leaves
  // the previous file whole instead of half updated. A file that cannot be
  // read now, or could not be when the fields were filled, is left alone:
  // saving would lose what it holds.
  IniForSaving loaded = LoadIniForSaving(path_);
  if (loaded.refusal) return loaded.refusal;
  if (unreadableAtLoad_) {
    return QStringLiteral("it could not be read when the console started (%1), and saving would replace what it holds "
                          "with the defaults the fields showed")
        .arg(*unreadableAtLoad_);
  }
  IniText& text = loaded.text;
  QStringList keptOld;
  QStringList notStored;
  for (std::size_t row = 0; row < kFieldSettings.size(); ++row) {
    const ConsoleSetting& setting = kFieldSettings[row].setting;
    const QString section = QString::fromLatin1(setting.section);
    const QString key = QString::fromLatin1(setting.key);
    // SetValue returning false marks a value the file cannot hold. Whether the text already had a
    // value for the key decides which list it joins, and so which clause of the report names it.
    if (!text.SetValue(section, key, TrimmedOfSpaces(FieldEdit(window_, row).text()))) {
      (text.Value(section, key) ? keptOld : notStored) << KeyName(setting);
    }
  }
  // A write failure is returned as it is, with savedInPart_ still false.
  if (SaveError error = SaveIniText(path_, text)) return error;
  if (keptOld.isEmpty() && notStored.isEmpty()) return std::nullopt;
  savedInPart_ = true;
  // The file has been written, yet a reason is still returned, so callers see a partial save as a
  // SaveError; savedInPart_ tells the two cases apart.
  return UnstorableReport(keptOld, notStored);
}

const std::optional<QString>& WindowSettings::SaveAndReport() {
  saveReport_.reset();
  if (const SaveError error = Save()) {
    // savedInPart_ was set by the Save just called, so it chooses between the partial-save wording
    // and the failure wording.
    saveReport_ = (savedInPart_ ? QStringLiteral("The settings were saved to %1, all but what the file cannot hold: %2")
                                : QStringLiteral("The settings could not be saved to %1: %2"))
                      .arg(path_, *error);
  }
  return saveReport_;
}

}  // namespace vorlane
