// The window's fourteen settings fields and the settings file between
// them: read at start-up, written when the window closes, and what to tell
// the operator when either goes wrong. frmMain only says when.
#pragma once

#include <optional>

#include <QString>

#include "settings/settings_file.h"

class QWidget;

namespace vorlane {

class WindowSettings {
 public:
  // window: holds the settings fields, found by their object names.
  WindowSettings(QString path, QWidget& window);

  const QString& path() const { return path_; }

  // Fills the fields from the file; a missing file or key gives the
  // defaults. A file that is there but cannot be read gives the defaults
  // too, and is then never written over (its contents are unknown).
  void Load();
  // The start-up report for the operator when the file could not be read.
  std::optional<QString> LoadReport() const;

  // Stores the fields in the file: the reason when the save failed or was
  // refused, nothing when all was stored.
  SaveError Save();
  // The close report for the operator after a failed save (also kept as
  // saveReport() for the process's exit).
  const std::optional<QString>& saveReport() const { return saveReport_; }
  // Save(), and the report of a failure, ready for the operator.
  const std::optional<QString>& SaveAndReport();
  // The last save wrote the file, but without a field it cannot hold (a
  // character outside ISO 8859-1): the report says which.
  bool savedInPart() const { return savedInPart_; }

 private:
  QString path_;
  QWidget& window_;
  std::optional<QString> unreadableAtLoad_;  // why, for a regular file that could not be read
  std::optional<QString> loadReport_;
  std::optional<QString> saveReport_;
  bool savedInPart_ = false;
};

}  // namespace vorlane
