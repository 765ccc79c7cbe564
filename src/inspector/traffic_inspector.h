// The traffic inspector: a second window beside the main one, with every
// message and connection event of the session in a list, the selected
// message decoded field by field the way the console reads it, and its
// bytes; exports for engineering (a capture file Wireshark opens, a text
// report). It only reads the traffic log; the main window stays as it is.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "hex_view.h"
#include "traffic/traffic_log.h"
#include "traffic_export.h"
#include "traffic_model.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace vorlane {

class TrafficInspector : public QWidget {
  Q_OBJECT

 public:
  inline static const QString kTitle = QStringLiteral("Traffic inspector");

  explicit TrafficInspector(TrafficLog& log, QWidget* parent = nullptr);
  ~TrafficInspector() override;

  const TrafficLog& log() const { return log_; }
  TrafficTableModel& model() { return *model_; }
  // What the list shows: the model filtered and sorted.
  TrafficFilterModel& shown() { return *shown_; }
  QTableView& list() { return *list_; }
  QLineEdit& filterEdit() { return *filter_; }
  QLabel& filterCount() { return *filterCount_; }
  // Applies the filter bar's text now (typing applies it after a pause).
  void ApplyFilter();
  // Selects the request or reply paired with the current row, if any.
  void GoToPartner();
  QTreeWidget& tree() { return *tree_; }
  HexView& hexView() { return *hex_; }
  // Selects the deepest field of the tree that holds this byte (a click on
  // the byte), leaving the bytes where they are.
  void SelectFieldAt(std::size_t offset);
  // The "Time" choice: what the time column counts from. Every inspector
  // window follows it, and it is kept for the next session.
  QComboBox& timeChoice() { return *timeChoice_; }
  void setTimeMode(TrafficTimeMode mode);
  QLabel& note() { return *note_; }

  // Selects and shows the record at this log index (clearing the filter if
  // it hides the row).
  void SelectRow(std::size_t index);
  // Log indexes of the selected rows, in order.
  std::vector<std::size_t> SelectedRows() const;

  // The exports behind the buttons, without the file dialog and written to
  // the end before returning: the whole session or the selected rows. The
  // reason when it fails.
  std::optional<QString> ExportCapture(const QString& path, bool selectedOnly) const;
  std::optional<QString> ExportReport(const QString& path, bool selectedOnly) const;
  // What the buttons do after the file dialog: the export runs on the event
  // loop behind a progress dialog with Cancel; a failure goes to the error
  // reporter. nullptr when nothing is to be exported or an export runs.
  TrafficExport* StartExport(TrafficExport::Kind kind, const QString& path, bool selectedOnly);
  // The export running now; nullptr when none.
  TrafficExport* currentExport() const { return export_.data(); }
  // Its progress dialog while it runs.
  QProgressDialog* exportProgress() const { return progress_.data(); }

  // Opens a capture file in an inspector window of its own; a file that
  // cannot be read goes to the error reporter (nullptr then). The
  // "Open capture..." button, Ctrl+O and a file dropped on the window.
  class CaptureWindow* OpenCapture(const QString& path);

  // Where the Open and Export dialogs start: the folder last opened from
  // or exported to, kept across runs with the window state (the home
  // folder before any, or once it is gone).
  static QString LastFolder();
  static void RememberFolder(const QString& file);
  // An export's first offer: a name dated `at` in LastFolder().
  static QString ExportDefaultPath(TrafficExport::Kind kind, const QDateTime& at);

  // Where a failed export is reported (the main window's error seam).
  using ErrorReporter = std::function<void(const QString& title, const QString& text)>;
  void setErrorReporter(ErrorReporter reporter) { errorReporter_ = std::move(reporter); }

 protected:
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's parts: the widgets, their layouts and connections.
  QHBoxLayout* CreateButtonBar();
  QHBoxLayout* CreateFilterBar();
  void CreateTimeChoice(QHBoxLayout& bar);
  // Shows the mode here alone (setTimeMode tells the other windows too).
  void ShowTimeMode(TrafficTimeMode mode);
  void CreateList();
  void CreateDetail();
  void ConnectViews();
  void ShowRecord(std::size_t index);
  void ShowSelectedField();
  void UpdateNote();
  void UpdateFilterCount();
  // Beside or below the main window on its screen where there is room;
  // else clear of its buttons (the Steps among them), smaller if need be.
  void PlaceBesideParent();
  std::optional<std::size_t> CurrentRow() const;
  void SaveGeometry() const;
  void ChooseAndExport(bool capture, bool selectedOnly);
  void ChooseAndOpen();
  std::vector<std::uint64_t> SelectedNumbers() const;
  void ReportError(const QString& text);

  TrafficLog& log_;
  TrafficTableModel* model_;
  TrafficFilterModel* shown_;
  QTableView* list_;
  QLineEdit* filter_;
  QLabel* filterCount_;
  QTimer filterDelay_;
  enum class FilterState { None, Valid, Invalid };
  FilterState filterState_ = FilterState::None;
  bool restored_ = false;  // a saved place was restored
  bool placed_ = false;
  QTreeWidget* tree_;
  HexView* hex_;
  QLabel* note_;
  QCheckBox* follow_;
  QComboBox* timeChoice_;
  bool fieldFromBytes_ = false;  // a byte was clicked: the bytes stay in view
  QSplitter* vertical_;
  QSplitter* horizontal_;
  QPushButton* exportSelected_;
  QTimer waitingTicker_;
  QPointer<TrafficExport> export_;
  QPointer<QProgressDialog> progress_;
  ErrorReporter errorReporter_;
};

}  // namespace vorlane
