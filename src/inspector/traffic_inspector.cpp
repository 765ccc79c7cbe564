/*
 * Builds the traffic inspector window: a button bar, a filter bar with the time choice, and two
 * splitters that hold the message list above the decoded-field tree and the hex bytes. The list
 * shows the log through TrafficTableModel wrapped in a TrafficFilterModel. Selecting a row maps
 * the filtered row back to a model row, which serves as a log index; ShowRecord then decodes that
 * record into the tree and hex view, and a selection in either of those highlights the other.
 * Geometry, splitter states, the time mode and the last folder are kept in one QSettings store.
 * Exports run either synchronously or as a sliced job under a progress dialog, only one job at a
 * time, and take log numbers because indices shift when the log drops records.
 */
#include "traffic_inspector.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QAbstractButton>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QScreen>
#include <QShowEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStyle>
#include <QMessageBox>
#include <QPalette>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "capture_window.h"
#include "inspector_copy.h"
#include "messaging/request_id_text.h"
#include "operations/request_ids.h"
#include "traffic/capture_file.h"
#include "statistics_window.h"
#include "operations/describe.h"
#include "traffic_report.h"
#include "traffic_rows.h"

namespace vorlane {

namespace {

// Qt's own settings store, not the console's Vorlane.INI.
// Under the console's configuration directory, "vorlane", beside an
// installed console's Vorlane.INI. Earlier versions kept the window state
// under "Vorlane": that file is moved once, the first time it is read.
QSettings InspectorSettings() {
  // A function-local static runs the move once per process, on the first call. The file is moved
  // only when the old one exists, the new one does not, and the new folder can be made.
  static const bool moved = [] {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString name = QStringLiteral("/Traffic inspector.conf");
    const QString before = base + QStringLiteral("/Vorlane");
    const QString now = base + QStringLiteral("/vorlane");
    if (QFileInfo::exists(before + name) && !QFileInfo::exists(now + name) && QDir().mkpath(now)) {
      QFile::rename(before + name, now + name);
      QDir(base).rmdir(QStringLiteral("Vorlane"));  // only when nothing else is left there
    }
    return true;
  }();
  Q_UNUSED(moved);
  return QSettings(QStringLiteral("vorlane"), QStringLiteral("Traffic inspector"));
}

const QString kTimeModeKey = QStringLiteral("time");
// The folder of the last capture opened or file exported, kept across runs.
const QString kFolderKey = QStringLiteral("folder");
// The interval at which the model's waiting state is refreshed.
constexpr int kWaitingRefreshMs = 250;


// One tree item per FieldNode, built recursively with its children. Offset and length are stored
// as roles on the field column, so ShowSelectedField and FieldAt read numbers rather than parsing
// text.
QTreeWidgetItem* TreeItem(const FieldNode& node) {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(node.name), QString::fromStdString(node.value),
                                               QString::number(node.offset), QString::number(node.length),
                                               QString::fromStdString(FlagsText(node.flags))});
  item->setData(kFieldColumn, kFieldOffsetRole, QVariant::fromValue<qulonglong>(node.offset));
  item->setData(kFieldColumn, kFieldLengthRole, QVariant::fromValue<qulonglong>(node.length));
  item->setData(kFieldColumn, kFieldAbbrevRole, QString::fromStdString(node.abbrev));
  item->setToolTip(kFieldColumn, QString::fromStdString(node.abbrev));
  item->setTextAlignment(kOffsetColumn, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(kLengthColumn, Qt::AlignRight | Qt::AlignVCenter);
  // Red for an error, brown for a warning: the severity the dissector gives it.
  if (const Severity severity = FlawSeverity(node.flags); severity >= Severity::Warning) {
    const QColor colour = severity == Severity::Error ? QColor(176, 0, 0) : QColor(150, 90, 0);
    for (int c = 0; c <= kNoteColumn; ++c) item->setForeground(c, colour);
  } else if (node.flags & (kFieldPadding | kFieldNotRead)) {
    for (int c = 0; c <= kNoteColumn; ++c) item->setForeground(c, QColor(110, 110, 110));
  }
  for (const FieldNode& child : node.children) item->addChild(TreeItem(child));
  return item;
}

}  // namespace

TrafficInspector::TrafficInspector(TrafficLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window),
      log_(log),
      model_(new TrafficTableModel(log, this)),
      shown_(new TrafficFilterModel(*model_, this)) {
  setObjectName(QStringLiteral("frmTrafficInspector"));
  setWindowTitle(kTitle);

  // The bars and views are built and laid out before settings are restored and signals connected,
  // because ConnectViews needs list_'s selection model and tree_.
  QHBoxLayout* bar = CreateButtonBar();
  QHBoxLayout* filterBar = CreateFilterBar();
  CreateList();
  CreateDetail();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addLayout(filterBar);
  layout->addWidget(vertical_, 1);

  resize(1100, 720);
  QSettings settings = InspectorSettings();
  // restoreGeometry returns false when nothing was saved, as on the first run; showEvent then
  // places the window beside its parent instead.
  restored_ = restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
  vertical_->restoreState(settings.value(QStringLiteral("vertical")).toByteArray());
  horizontal_->restoreState(settings.value(QStringLiteral("horizontal")).toByteArray());

  ConnectViews();
  // ShowTimeMode, not setTimeMode, so that starting up neither writes the setting nor touches
  // other windows.
  ShowTimeMode(TimeModeOfKey(settings.value(kTimeModeKey).toString().toStdString()));
  UpdateNote();
}

QHBoxLayout* TrafficInspector::CreateButtonBar() {
  auto* exportAll = new QPushButton(QStringLiteral("Export capture..."), this);
  exportAll->setObjectName(QStringLiteral("cmdExportCapture"));
  exportAll->setToolTip(QStringLiteral("The whole session as a pcap file for Wireshark (passwords masked)"));
  auto* exportSelected = new QPushButton(QStringLiteral("Export selected..."), this);
  exportSelected->setObjectName(QStringLiteral("cmdExportSelected"));
  exportSelected->setToolTip(QStringLiteral("The selected rows as a pcap file for Wireshark"));
  // Nothing to export until a row is selected.
  exportSelected->setEnabled(false);
  // Kept so that selection changes can enable and disable the button.
  exportSelected_ = exportSelected;
  auto* exportReport = new QPushButton(QStringLiteral("Export report..."), this);
  exportReport->setObjectName(QStringLiteral("cmdExportReport"));
  exportReport->setToolTip(QStringLiteral("The list, each message decoded and its hex dump, as text"));
  auto* openCapture = new QPushButton(QStringLiteral("Open capture..."), this);
  openCapture->setObjectName(QStringLiteral("cmdOpenCapture"));
  openCapture->setToolTip(QStringLiteral("A pcap or pcapng file in a window of its own (Ctrl+O, or drop the file here)"));
  follow_ = new QCheckBox(QStringLiteral("Follow new messages"), this);
  follow_->setObjectName(QStringLiteral("chkFollow"));
  follow_->setChecked(true);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("lblDropped"));

  auto* bar = new QHBoxLayout;
  bar->addWidget(exportAll);
  bar->addWidget(exportSelected);
  bar->addWidget(exportReport);
  bar->addWidget(openCapture);
  bar->addWidget(CreateStatisticsButton(*this, log_));
  bar->addSpacing(12);
  bar->addWidget(follow_);
  bar->addStretch(1);
  bar->addWidget(note_);

  // ChooseAndExport takes the kind first (true for a capture) and then whether only selected rows
  // go out.
  connect(exportAll, &QPushButton::clicked, this, [this] { ChooseAndExport(true, false); });
  connect(exportSelected, &QPushButton::clicked, this, [this] { ChooseAndExport(true, true); });
  connect(exportReport, &QPushButton::clicked, this, [this] { ChooseAndExport(false, false); });
  connect(openCapture, &QPushButton::clicked, this, &TrafficInspector::ChooseAndOpen);
  connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this, &TrafficInspector::ChooseAndOpen);
  // Ctrl+W, as in Wireshark and every document window.
  connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &QWidget::close);
  // dragEnterEvent accepts only drags that carry a local file.
  setAcceptDrops(true);
  return bar;
}

QHBoxLayout* TrafficInspector::CreateFilterBar() {
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("txtFilter"));
  // The id as the list writes it, by the one writer of ids.
  filter_->setPlaceholderText(
      QStringLiteral("Display filter (Ctrl+F), as Wireshark's: vorlane.request_id == %1 && giop.replystatus != 0; "
                     "or the shorthand op:NAME status:exception dir:rx|tx conn:N bytes:HEX text:WORD")
          .arg(QString::fromStdString(RequestIdText(kAlternateSourcesGetId))));
  filter_->setMaxLength(static_cast<int>(kMaxFilterLength));
  filter_->setClearButtonEnabled(true);
  filterCount_ = new QLabel(this);
  filterCount_->setObjectName(QStringLiteral("lblFilterCount"));
  auto* filterBar = new QHBoxLayout;
  filterBar->addWidget(filter_, 1);
  filterBar->addWidget(filterCount_);
  filterBar->addSpacing(12);
  CreateTimeChoice(*filterBar);

  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    filter_->setFocus(Qt::ShortcutFocusReason);
    filter_->selectAll();
  });
  filterDelay_.setSingleShot(true);
  filterDelay_.setInterval(200);
  connect(&filterDelay_, &QTimer::timeout, this, &TrafficInspector::ApplyFilter);
  // Each keystroke restarts a 200 ms single-shot timer, so the filter applies after a pause in
  // typing: keys at 0, 100 and 250 ms apply it at 450 ms. Return applies it at once, and
  // ApplyFilter stops the timer.
  connect(filter_, &QLineEdit::textChanged, &filterDelay_, qOverload<>(&QTimer::start));
  connect(filter_, &QLineEdit::returnPressed, this, &TrafficInspector::ApplyFilter);
  return filterBar;
}

void TrafficInspector::CreateList() {
  list_ = new QTableView(this);
  list_->setObjectName(QStringLiteral("lstMessages"));
  list_->setModel(shown_);
  // Unsorted (the log's order) until a header is clicked.
  list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  list_->setSortingEnabled(true);
  // The filter takes Home and End; see eventFilter.
  list_->installEventFilter(this);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setWordWrap(false);
  list_->setAlternatingRowColors(true);
  list_->verticalHeader()->hide();
  // Fixed row heights: the view never measures 100 000 rows.
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The row height is the font's height plus 4 pixels of padding.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  list_->horizontalHeader()->setStretchLastSection(true);
  // One width per column in column order; kTrafficColumnCount must not exceed the ten widths here.
  const int widths[] = {60, 90, 44, 36, 100, 90, 190, 230, 60, 110};
  for (int c = 0; c < static_cast<int>(kTrafficColumnCount); ++c) list_->setColumnWidth(c, widths[c]);
}

void TrafficInspector::CreateDetail() {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("treDecoded"));
  tree_->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value"), QStringLiteral("Offset"),
                          QStringLiteral("Length"), QStringLiteral("Note")});
  tree_->setColumnWidth(kFieldColumn, 190);
  tree_->setColumnWidth(kValueColumn, 230);
  tree_->setColumnWidth(kOffsetColumn, 50);
  tree_->setColumnWidth(kLengthColumn, 50);
  tree_->setUniformRowHeights(true);

  hex_ = new HexView(this);
  hex_->setObjectName(QStringLiteral("hexBytes"));

  horizontal_ = new QSplitter(Qt::Horizontal, this);
  horizontal_->addWidget(tree_);
  horizontal_->addWidget(hex_);
  // The bytes keep the width of a whole line; the tree takes the rest.
  hex_->setMinimumWidth(hex_->sizeHint().width());
  horizontal_->setStretchFactor(0, 1);
  horizontal_->setStretchFactor(1, 0);
  vertical_ = new QSplitter(Qt::Vertical, this);
  vertical_->addWidget(list_);
  vertical_->addWidget(horizontal_);
  // The list and the detail share the extra height equally.
  vertical_->setStretchFactor(0, 1);
  vertical_->setStretchFactor(1, 1);
}

void TrafficInspector::ConnectViews() {
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // A filtered or sorted row is mapped back to the model's row, which ShowRecord takes
            // as a log index. An invalid current index leaves the detail as it is.
            if (current.isValid()) ShowRecord(static_cast<std::size_t>(shown_->mapToSource(current).row()));
          });
  connect(list_, &QTableView::doubleClicked, this, [this] { GoToPartner(); });
  // The "n of m rows" count follows every change in the rows shown.
  connect(shown_, &QAbstractItemModel::rowsInserted, this, &TrafficInspector::UpdateFilterCount);
  connect(shown_, &QAbstractItemModel::rowsRemoved, this, &TrafficInspector::UpdateFilterCount);
  connect(shown_, &QAbstractItemModel::modelReset, this, &TrafficInspector::UpdateFilterCount);
  connect(shown_, &QAbstractItemModel::layoutChanged, this, &TrafficInspector::UpdateFilterCount);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { exportSelected_->setEnabled(list_->selectionModel()->hasSelection()); });
  // Rows removed from the model can take selected rows with them, so the button is checked again
  // then too.
  connect(model_, &QAbstractItemModel::rowsRemoved, this,
          [this] { exportSelected_->setEnabled(list_->selectionModel()->hasSelection()); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectedField(); });
  connect(hex_, &HexView::byteClicked, this, &TrafficInspector::SelectFieldAt);
  AddCopyActions(*tree_, *list_, *hex_);
  // New rows update the dropped note and the count, and scroll to the end only while Follow is
  // checked.
  connect(model_, &TrafficTableModel::rowsShown, this, [this] {
    UpdateNote();
    UpdateFilterCount();
    if (follow_->isChecked()) list_->scrollToBottom();
  });
  connect(&waitingTicker_, &QTimer::timeout, model_, &TrafficTableModel::RefreshWaiting);
  waitingTicker_.start(kWaitingRefreshMs);
}

// State is saved here and in hideEvent, so a window that is only hidden also keeps its layout.
TrafficInspector::~TrafficInspector() { SaveGeometry(); }

void TrafficInspector::SaveGeometry() const {
  QSettings settings = InspectorSettings();
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  settings.setValue(QStringLiteral("vertical"), vertical_->saveState());
  settings.setValue(QStringLiteral("horizontal"), horizontal_->saveState());
}

CaptureWindow* TrafficInspector::OpenCapture(const QString& path) {
  QString error;
  CaptureWindow* window = OpenCaptureWindow(path, std::nullopt, error);
  if (window == nullptr) {
    const QString title = QStringLiteral("Open capture");
    // The void cast gives both branches of the conditional the same type.
    errorReporter_ ? errorReporter_(title, error) : void(QMessageBox::critical(this, title, error));
    return nullptr;
  }
  // The capture window reports its errors the same way as this window.
  window->setErrorReporter(errorReporter_);
  return window;
}

QString TrafficInspector::LastFolder() {
  const QString folder = InspectorSettings().value(kFolderKey).toString();
  // An unset folder, or one that no longer exists, falls back to the home folder.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void TrafficInspector::RememberFolder(const QString& file) {
  // The file's folder is stored, not the file itself.
  InspectorSettings().setValue(kFolderKey, QFileInfo(file).absolutePath());
}

QString TrafficInspector::ExportDefaultPath(TrafficExport::Kind kind, const QDateTime& at) {
  return QDir(LastFolder()).filePath(ExportFileName(kind, at));
}

void TrafficInspector::ChooseAndOpen() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open capture"), LastFolder(),
                                                    QStringLiteral("Captures (*.pcap *.pcapng *.cap);;All files (*)"));
  // A cancelled dialog returns an empty path.
  if (path.isEmpty()) return;
  RememberFolder(path);
  OpenCapture(path);
}

void TrafficInspector::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // The drag is accepted when any of its URLs is a local file; dropEvent skips the others.
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
    event->acceptProposedAction();
  }
}

void TrafficInspector::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    // Each local file opens in a window of its own.
    if (url.isLocalFile()) OpenCapture(url.toLocalFile());
  }
  event->acceptProposedAction();
}

void TrafficInspector::hideEvent(QHideEvent* event) {
  SaveGeometry();
  QWidget::hideEvent(event);
}

void TrafficInspector::showEvent(QShowEvent* event) {
  // placed_ limits placement to the first show, and it happens only when no saved geometry was
  // restored.
  if (!placed_) {
    placed_ = true;
    if (!restored_) PlaceBesideParent();
  }
  QWidget::showEvent(event);
}

void TrafficInspector::PlaceBesideParent() {
  // The main window is the top-level window of this widget's parent; without one, or off any
  // screen, placement is left to the window system.
  const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (main == nullptr || main->screen() == nullptr) return;
  const QRect screen = main->screen()->availableGeometry();
  const QRect frame = main->frameGeometry();
  // What must stay visible: the main window's buttons (the Steps, connect,
  // log on and off, close); and, on a screen too small for that, at least
  // those that connect, log on and off and close.
  QRect buttons;
  QRect connection;
  // Collects, in global coordinates, the union of the main window's own visible buttons, skipping
  // those in other windows and the cmdTx and cmdRx panes; connection is the subset named for
  // connect, log on/off and close.
  for (const QAbstractButton* button : main->findChildren<QAbstractButton*>()) {
    if (button->window() != main || !button->isVisibleTo(main)) continue;  // not this window's own
    const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QString name = button->objectName();
    if (name.startsWith(QStringLiteral("cmdTx")) || name.startsWith(QStringLiteral("cmdRx"))) continue;  // the panes'
    buttons |= at;
    if (name.startsWith(QStringLiteral("cmdLogOnOff_")) || name == QStringLiteral("cmdClose") ||
        name == QStringLiteral("cmdConnect")) {
      connection |= at;
    }
  }
  // With no buttons found, the whole frame is kept clear, and with no connection buttons, all the
  // buttons are.
  if (buttons.isNull()) buttons = frame;
  if (connection.isNull()) connection = buttons;
  const QSize wanted = size();
  // The largest of the rooms at least `least` in size, the window fitted
  // into it, next to the main window's top edge where the room allows.
  const auto largest = [&](const std::vector<QRect>& rooms, QSize least) {
    QRect best;
    for (const QRect& room : rooms) {
      const QRect area = room.intersected(screen);
      if (area.width() < least.width() || area.height() < least.height()) continue;
      const QSize fitted = wanted.boundedTo(area.size());
      if (!best.isNull() && fitted.width() * fitted.height() <= best.width() * best.height()) continue;
      QPoint at = area.topLeft();
      at.setY(std::clamp(frame.top(), area.top(), area.bottom() - fitted.height() + 1));
      if (room.right() < frame.left()) at.setX(area.right() - fitted.width() + 1);
      best = QRect(at, fitted);
    }
    return best;
  };
  // Four rooms: right of keep, left of keep, below and above it, each spanning the screen's full
  // other extent. A side with no space comes out empty and is skipped by the size check.
  const auto clearOf = [&](const QRect& keep) {
    return std::vector<QRect>{QRect(QPoint(keep.right() + 1, screen.top()), screen.bottomRight()),
                              QRect(screen.topLeft(), QPoint(keep.left() - 1, screen.bottom())),
                              QRect(QPoint(screen.left(), keep.bottom() + 1), screen.bottomRight()),
                              QRect(screen.topLeft(), QPoint(screen.right(), keep.top() - 1))};
  };
  // Beside or below the main window; else clear of its buttons, smaller if
  // need be (down to a quarter of the smallest size); else clear of the
  // connection's buttons.
  // Never below what the window can shrink to (a room smaller than that
  // would leave it hanging over the screen's edge).
  const QSize floor = minimumSizeHint().expandedTo(minimumSize());
  // The cascade tries clear of the whole frame, then clear of all buttons, then the same at half
  // size (240x160 at least, never below floor), then clear of the connection buttons only.
  const QSize smallest = QSize(480, 320).expandedTo(floor);
  QRect best = largest(clearOf(frame), smallest);
  if (best.isNull()) best = largest(clearOf(buttons), smallest);
  if (best.isNull()) best = largest(clearOf(buttons), (smallest / 2).expandedTo(floor));
  if (best.isNull()) best = largest(clearOf(connection), smallest);
  if (best.isNull()) return;  // no room anywhere: the window system decides
  // The frame the window system adds comes out of the room too.
  const QMargins margins = frameGeometry().size() == size() ? QMargins()
                          : QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                                     frameGeometry().right() - geometry().right(),
                                     frameGeometry().bottom() - geometry().bottom());
  // best is the outer frame: the decoration margins come out of its size for resize(), while
  // move() takes the frame's top-left.
  const QRect client = best.marginsRemoved(margins);
  resize(client.size());
  move(best.topLeft());
}

void TrafficInspector::UpdateNote() {
  // Three cases: nothing dropped gives an empty note; a drop for the byte cap names that size;
  // otherwise the record count cap is named.
  if (log_.dropped() == 0) {
    note_->setText(QString());
  } else if (log_.droppedForBytes()) {
    note_->setText(QStringLiteral("%1 older messages dropped (the list keeps the last %2 of messages)")
                       .arg(log_.dropped())
                       .arg(QString::fromStdString(ByteSizeText(log_.byteCap()))));
  } else {
    note_->setText(QStringLiteral("%1 older messages dropped (the list keeps the last %2)")
                       .arg(log_.dropped())
                       .arg(log_.cap()));
  }
}

// index is a log index. FlushPending comes first so the model holds the row before it is mapped.
void TrafficInspector::SelectRow(std::size_t index) {
  model_->FlushPending();
  QModelIndex cell = shown_->mapFromSource(model_->index(static_cast<int>(index), 0));
  // A row hidden by the filter clears the filter and applies it at once so the row can be shown.
  // Without a filter, an invalid cell stays invalid.
  if (!cell.isValid() && !shown_->filter().empty()) {
    filter_->clear();
    ApplyFilter();
    cell = shown_->mapFromSource(model_->index(static_cast<int>(index), 0));
  }
  list_->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list_->scrollTo(cell);
}

std::vector<std::size_t> TrafficInspector::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    rows.push_back(static_cast<std::size_t>(shown_->mapToSource(index).row()));
  }
  // The rows come back in log order, whatever the view's sort.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::optional<std::size_t> TrafficInspector::CurrentRow() const {
  const QModelIndex current = list_->selectionModel()->currentIndex();
  if (!current.isValid()) return std::nullopt;
  return static_cast<std::size_t>(shown_->mapToSource(current).row());
}

void TrafficInspector::ApplyFilter() {
  // Stopping the delay keeps a pending timed apply from running the same filter again.
  filterDelay_.stop();
  model_->FlushPending();
  shown_->setFilter(TrafficFilter(filter_->text().toStdString()));
  UpdateFilterCount();
}

void TrafficInspector::UpdateFilterCount() {
  const TrafficFilter& filter = shown_->filter();
  // As Wireshark's filter bar: red with the reason when the filter cannot
  // be read, green when it can, plain when there is none.
  FilterState state = FilterState::None;
  QString tip;
  if (!filter.invalid().empty()) {
    state = FilterState::Invalid;
    filterCount_->setText(QString::fromStdString(filter.invalid()));
    if (filter.error()) {
      tip = QString::fromStdString(FilterErrorText(filter_->text().toStdString(), *filter.error()));
    }
  } else if (filter.empty()) {
    filterCount_->setText(QString());
  } else {
    state = FilterState::Valid;
    filterCount_->setText(QStringLiteral("%1 of %2 rows").arg(shown_->rowCount()).arg(model_->rowCount()));
  }
  // Palette and property change only when the state changes, while the count and tooltips are set
  // on every call.
  if (state != filterState_) {
    filterState_ = state;
    // The style's standard palette is the base, so a return to None restores the plain colours.
    QPalette palette = filter_->style()->standardPalette();
    if (state != FilterState::None) {
      // Wireshark's colours for a filter that is wrong or right.
      palette.setColor(QPalette::Base, state == FilterState::Invalid ? QColor(0xFF, 0xAF, 0xAF) : QColor(0xAF, 0xFF, 0xAF));
      palette.setColor(QPalette::Text, Qt::black);
    }
    filter_->setPalette(palette);
    // The dynamic property lets style sheets tell the three states apart.
    filter_->setProperty("filterState", state == FilterState::Invalid ? QStringLiteral("invalid")
                                        : state == FilterState::Valid ? QStringLiteral("valid")
                                                                      : QString());
  }
  filter_->setToolTip(tip);
  filterCount_->setToolTip(tip);
}

void TrafficInspector::GoToPartner() {
  const std::optional<std::size_t> row = CurrentRow();
  // The bound check covers a current row whose record the log no longer holds.
  if (!row || *row >= log_.size()) return;
  const TrafficRecord record = log_.at(*row);
  // partner is a log number, 0 when the record has none, and IndexOf fails when the partner has
  // been dropped; either way nothing happens.
  if (record.partner == 0) return;
  if (const std::optional<std::size_t> partner = log_.IndexOf(record.partner)) SelectRow(*partner);
}

bool TrafficInspector::eventFilter(QObject* watched, QEvent* event) {
  // Home and End go to the first and last row (the view's own go to the
  // first and last column).
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only unmodified keys are taken, so Shift+Home and similar keys keep the view's own
    // behaviour; returning true stops the view from seeing the key.
    if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && key->modifiers() == Qt::NoModifier &&
        shown_->rowCount() > 0) {
      const QModelIndex cell = shown_->index(key->key() == Qt::Key_Home ? 0 : shown_->rowCount() - 1, 0);
      list_->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      list_->scrollTo(cell);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TrafficInspector::ShowRecord(std::size_t index) {
  tree_->clear();
  // An index past the log clears both panes.
  if (index >= log_.size()) {
    hex_->setBytes({});
    return;
  }
  const TrafficRecord& record = log_.at(index);
  // Records that are neither sent nor received, such as connection events, show one line with
  // their text and no bytes.
  if (record.kind != TrafficKind::Sent && record.kind != TrafficKind::Received) {
    hex_->setBytes({});
    tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Connection event"),
                                                           QString::fromStdString(record.text)}));
    return;
  }
  hex_->setBytes(ByteString(record.bytes.begin(), record.bytes.end()));
  QTreeWidgetItem* root = TreeItem(DescribeMessage(record.bytes));
  if (!record.text.empty()) root->setText(kNoteColumn, QString::fromStdString(record.text));
  tree_->addTopLevelItem(root);
  root->setExpanded(true);
  // The root and its direct children are expanded; deeper levels stay collapsed.
  for (int i = 0; i < root->childCount(); ++i) root->child(i)->setExpanded(true);
}

void TrafficInspector::ShowSelectedField() {
  const QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr) {
    hex_->setHighlight(0, 0);
    return;
  }
  // The third argument is false only while SelectFieldAt sets the item from a byte click.
  hex_->setHighlight(item->data(kFieldColumn, kFieldOffsetRole).toULongLong(),
                     item->data(kFieldColumn, kFieldLengthRole).toULongLong(), !fieldFromBytes_);
}

void TrafficInspector::SelectFieldAt(std::size_t offset) {
  QTreeWidgetItem* item = FieldAt(*tree_, offset);
  if (item == nullptr) return;
  // Ancestors are expanded so the item can be seen once it is current.
  for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) up->setExpanded(true);
  // currentItemChanged reaches ShowSelectedField during setCurrentItem, so the flag is set only
  // around that call.
  fieldFromBytes_ = true;
  tree_->setCurrentItem(item);
  fieldFromBytes_ = false;
  tree_->scrollToItem(item);
}

void TrafficInspector::CreateTimeChoice(QHBoxLayout& bar) {
  timeChoice_ = new QComboBox(this);
  timeChoice_->setObjectName(QStringLiteral("cboTime"));
  timeChoice_->setToolTip(QStringLiteral("What the time column counts from"));
  for (const TrafficTimeModeRow& row : kTrafficTimeModes) {
    timeChoice_->addItem(QString::fromLatin1(row.choice),
                         static_cast<int>(row.mode));
  }
  auto* label = new QLabel(QStringLiteral("Time:"), this);
  label->setBuddy(timeChoice_);
  bar.addWidget(label);
  bar.addWidget(timeChoice_);
  // activated fires only on the user's choice, so the setCurrentIndex in ShowTimeMode does not
  // loop back here.
  connect(timeChoice_, &QComboBox::activated, this,
          [this] { setTimeMode(static_cast<TrafficTimeMode>(timeChoice_->currentData().toInt())); });
}

void TrafficInspector::setTimeMode(TrafficTimeMode mode) {
  const std::string_view key = TimeModeRow(mode).key;
  // The mode is stored by its key, which is read back through TimeModeOfKey at start-up.
  InspectorSettings().setValue(kTimeModeKey, QString::fromLatin1(key));
  // The live session's window and every open capture alike.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* inspector = qobject_cast<TrafficInspector*>(window)) inspector->ShowTimeMode(mode);
  }
  // This also covers a window missing from the list above; when the mode is already set,
  // ShowTimeMode only resets the combo.
  ShowTimeMode(mode);
}

void TrafficInspector::ShowTimeMode(TrafficTimeMode mode) {
  timeChoice_->setCurrentIndex(timeChoice_->findData(static_cast<int>(mode)));
  if (model_->timeMode() == mode) return;
  model_->setTimeMode(mode);
  // Date and time are measured from a sample of their full length plus 16 pixels; every other mode
  // gets 90.
  const int width = mode == TrafficTimeMode::DateTime
                        ? list_->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-13 09:16:31.123456")) + 16
                        : 90;
  list_->setColumnWidth(static_cast<int>(TrafficColumn::Time), width);
}

std::vector<std::uint64_t> TrafficInspector::SelectedNumbers() const {
  std::vector<std::uint64_t> numbers;
  // Numbers rather than indices, because a drop during an export shifts indices but not numbers.
  for (const std::size_t row : SelectedRows()) numbers.push_back(log_.NumberAt(row));
  return numbers;
}

std::optional<QString> TrafficInspector::ExportCapture(const QString& path, bool selectedOnly) const {
  const std::vector<std::uint64_t> numbers = selectedOnly ? SelectedNumbers() : std::vector<std::uint64_t>{};
  // The check comes first because an empty list would make TrafficExport take the whole log.
  if (selectedOnly && numbers.empty()) return QStringLiteral("No rows are selected.");
  return TrafficExport(log_, TrafficExport::Kind::Capture, numbers, path).RunToEnd();
}

std::optional<QString> TrafficInspector::ExportReport(const QString& path, bool selectedOnly) const {
  const std::vector<std::uint64_t> numbers = selectedOnly ? SelectedNumbers() : std::vector<std::uint64_t>{};
  if (selectedOnly && numbers.empty()) return QStringLiteral("No rows are selected.");
  return TrafficExport(log_, TrafficExport::Kind::Report, numbers, path).RunToEnd();
}

TrafficExport* TrafficInspector::StartExport(TrafficExport::Kind kind, const QString& path, bool selectedOnly) {
  // Returns nullptr while another export runs, or when only selected rows are wanted and none are
  // selected.
  if (export_) return nullptr;
  const std::vector<std::uint64_t> numbers = selectedOnly ? SelectedNumbers() : std::vector<std::uint64_t>{};
  if (selectedOnly && numbers.empty()) return nullptr;
  export_ = new TrafficExport(log_, kind, numbers, path, this);
  progress_ = new QProgressDialog(kind == TrafficExport::Kind::Capture ? QStringLiteral("Exporting the capture...")
                                                                        : QStringLiteral("Exporting the report..."),
                                  QStringLiteral("Cancel"), 0, std::max(1, export_->total()), this);
  progress_->setObjectName(QStringLiteral("dlgExportProgress"));
  progress_->setWindowTitle(QStringLiteral("Export"));
  progress_->setWindowModality(Qt::WindowModal);
  // With auto-close and auto-reset off, the dialog stays until the finished handler removes it,
  // and it shows only after 300 ms.
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  progress_->setMinimumDuration(300);
  progress_->setValue(0);
  TrafficExport* job = export_;
  connect(job, &TrafficExport::progress, progress_, [dialog = progress_](int done, int total) {
    dialog->setMaximum(std::max(1, total));
    dialog->setValue(std::min(done, total));
  });
  connect(progress_, &QProgressDialog::canceled, job, &TrafficExport::Cancel);
  connect(job, &TrafficExport::finished, this, [this, job](const QString& error, bool cancelled) {
    // deleteLater, because this runs inside the job's own signal.
    if (progress_) progress_->deleteLater();
    progress_ = nullptr;
    job->deleteLater();
    export_ = nullptr;
    if (!cancelled && !error.isEmpty()) ReportError(error);
  });
  // Start comes after the connections; even a failure to open arrives on a later turn, where these
  // handlers hear it.
  job->Start();
  return job;
}

void TrafficInspector::ReportError(const QString& text) {
  if (errorReporter_) {
    errorReporter_(QStringLiteral("Export"), text);
  } else {
    QMessageBox::critical(this, QStringLiteral("Export"), text);
  }
}

void TrafficInspector::ChooseAndExport(bool capture, bool selectedOnly) {
  const TrafficExport::Kind kind = capture ? TrafficExport::Kind::Capture : TrafficExport::Kind::Report;
  // In the last folder used, under a name of its own: an export never
  // offers to overwrite the one before.
  const QString start = ExportDefaultPath(kind, QDateTime::currentDateTime());
  const QString path = capture ? QFileDialog::getSaveFileName(this, QStringLiteral("Export capture"), start,
                                                              QStringLiteral("Capture files (*.pcap)"))
                               : QFileDialog::getSaveFileName(this, QStringLiteral("Export report"), start,
                                                              QStringLiteral("Text files (*.txt)"));
  if (path.isEmpty()) return;
  RememberFolder(path);
  // The selection is checked after the dialog, so the folder is remembered even when the export is
  // refused.
  if (selectedOnly && !list_->selectionModel()->hasSelection()) {
    ReportError(QStringLiteral("No rows are selected."));
    return;
  }
  // StartExport returns nullptr without a message while another export runs.
  StartExport(capture ? TrafficExport::Kind::Capture : TrafficExport::Kind::Report, path, selectedOnly);
}

}  // namespace vorlane
