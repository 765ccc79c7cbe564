#include "traffic_inspector.h"

#include <algorithm>
#include <fstream>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "traffic/capture_file.h"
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

constexpr int kOffsetRole = Qt::UserRole + 1;
constexpr int kLengthRole = Qt::UserRole + 2;
constexpr int kWaitingRefreshMs = 250;

enum TreeColumn { kFieldColumn, kValueColumn, kOffsetColumn, kLengthColumn, kNoteColumn };

QTreeWidgetItem* TreeItem(const FieldNode& node) {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(node.name), QString::fromStdString(node.value),
                                               QString::number(node.offset), QString::number(node.length),
                                               QString::fromStdString(FlagsText(node.flags))});
  item->setData(kFieldColumn, kOffsetRole, QVariant::fromValue<qulonglong>(node.offset));
  item->setData(kFieldColumn, kLengthRole, QVariant::fromValue<qulonglong>(node.length));
  item->setTextAlignment(kOffsetColumn, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(kLengthColumn, Qt::AlignRight | Qt::AlignVCenter);
  if (node.flags & (kFieldMissing | kFieldMalformed | kFieldLeftover)) {
    for (int c = 0; c <= kNoteColumn; ++c) item->setForeground(c, QColor(176, 0, 0));
  } else if (node.flags & (kFieldPadding | kFieldNotRead)) {
    for (int c = 0; c <= kNoteColumn; ++c) item->setForeground(c, QColor(110, 110, 110));
  }
  for (const FieldNode& child : node.children) item->addChild(TreeItem(child));
  return item;
}

}  // namespace

TrafficInspector::TrafficInspector(TrafficLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window), log_(log), model_(new TrafficTableModel(log, this)) {
  setObjectName(QStringLiteral("frmTrafficInspector"));
  setWindowTitle(kTitle);

  auto* exportAll = new QPushButton(QStringLiteral("Export capture..."), this);
  exportAll->setObjectName(QStringLiteral("cmdExportCapture"));
  exportAll->setToolTip(QStringLiteral("The whole session as a pcap file for Wireshark (passwords masked)"));
  auto* exportSelected = new QPushButton(QStringLiteral("Export selected..."), this);
  exportSelected->setObjectName(QStringLiteral("cmdExportSelected"));
  exportSelected->setToolTip(QStringLiteral("The selected rows as a pcap file for Wireshark"));
  auto* exportReport = new QPushButton(QStringLiteral("Export report..."), this);
  exportReport->setObjectName(QStringLiteral("cmdExportReport"));
  exportReport->setToolTip(QStringLiteral("The list, each message decoded and its hex dump, as text"));
  follow_ = new QCheckBox(QStringLiteral("Follow new messages"), this);
  follow_->setObjectName(QStringLiteral("chkFollow"));
  follow_->setChecked(true);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("lblDropped"));

  auto* bar = new QHBoxLayout;
  bar->addWidget(exportAll);
  bar->addWidget(exportSelected);
  bar->addWidget(exportReport);
  bar->addSpacing(12);
  bar->addWidget(follow_);
  bar->addStretch(1);
  bar->addWidget(note_);

  list_ = new QTableView(this);
  list_->setObjectName(QStringLiteral("lstMessages"));
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setWordWrap(false);
  list_->setAlternatingRowColors(true);
  list_->verticalHeader()->hide();
  // Fixed row heights: the view never measures 100 000 rows.
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  list_->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {60, 90, 36, 100, 90, 190, 230, 60, 110};
  for (int c = 0; c < static_cast<int>(kTrafficColumnCount); ++c) list_->setColumnWidth(c, widths[c]);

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
  vertical_->setStretchFactor(0, 1);
  vertical_->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(vertical_, 1);

  resize(1100, 720);
  QSettings settings = InspectorSettings();
  restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
  vertical_->restoreState(settings.value(QStringLiteral("vertical")).toByteArray());
  horizontal_->restoreState(settings.value(QStringLiteral("horizontal")).toByteArray());

  connect(exportAll, &QPushButton::clicked, this, [this] { ChooseAndExport(true, false); });
  connect(exportSelected, &QPushButton::clicked, this, [this] { ChooseAndExport(true, true); });
  connect(exportReport, &QPushButton::clicked, this, [this] { ChooseAndExport(false, false); });
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) ShowRecord(static_cast<std::size_t>(current.row()));
          });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectedField(); });
  connect(model_, &TrafficTableModel::rowsShown, this, [this] {
    UpdateNote();
    if (follow_->isChecked()) list_->scrollToBottom();
  });
  connect(&waitingTicker_, &QTimer::timeout, model_, &TrafficTableModel::RefreshWaiting);
  waitingTicker_.start(kWaitingRefreshMs);
  UpdateNote();
}

TrafficInspector::~TrafficInspector() { SaveGeometry(); }

void TrafficInspector::SaveGeometry() const {
  QSettings settings = InspectorSettings();
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  settings.setValue(QStringLiteral("vertical"), vertical_->saveState());
  settings.setValue(QStringLiteral("horizontal"), horizontal_->saveState());
}

void TrafficInspector::hideEvent(QHideEvent* event) {
  SaveGeometry();
  QWidget::hideEvent(event);
}

void TrafficInspector::UpdateNote() {
  note_->setText(log_.dropped() == 0
                     ? QString()
                     : QStringLiteral("%1 older messages dropped (the list keeps the last %2)")
                           .arg(log_.dropped())
                           .arg(log_.cap()));
}

void TrafficInspector::SelectRow(std::size_t index) {
  model_->FlushPending();
  const QModelIndex cell = model_->index(static_cast<int>(index), 0);
  list_->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list_->scrollTo(cell);
}

std::vector<std::size_t> TrafficInspector::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    rows.push_back(static_cast<std::size_t>(index.row()));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TrafficInspector::ShowRecord(std::size_t index) {
  tree_->clear();
  if (index >= log_.size()) {
    hex_->setBytes({});
    return;
  }
  const TrafficRecord& record = log_.at(index);
  if (record.kind != TrafficKind::Sent && record.kind != TrafficKind::Received) {
    hex_->setBytes({});
    tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("Connection event"),
                                                           QString::fromStdString(record.text)}));
    return;
  }
  hex_->setBytes(record.bytes);
  QTreeWidgetItem* root = TreeItem(DescribeMessage(record.bytes));
  if (!record.text.empty()) root->setText(kNoteColumn, QString::fromStdString(record.text));
  tree_->addTopLevelItem(root);
  root->setExpanded(true);
  for (int i = 0; i < root->childCount(); ++i) root->child(i)->setExpanded(true);
}

void TrafficInspector::ShowSelectedField() {
  const QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr) {
    hex_->setHighlight(0, 0);
    return;
  }
  hex_->setHighlight(item->data(kFieldColumn, kOffsetRole).toULongLong(),
                     item->data(kFieldColumn, kLengthRole).toULongLong());
}

std::optional<QString> TrafficInspector::ExportCapture(const QString& path, bool selectedOnly) const {
  const std::vector<std::size_t> rows = selectedOnly ? SelectedRows() : std::vector<std::size_t>{};
  if (selectedOnly && rows.empty()) return QStringLiteral("No rows are selected.");
  if (auto error = vorlane::ExportCapture(log_, rows, path.toStdString())) return QString::fromStdString(*error);
  return std::nullopt;
}

std::optional<QString> TrafficInspector::ExportReport(const QString& path, bool selectedOnly) const {
  const std::vector<std::size_t> rows = selectedOnly ? SelectedRows() : std::vector<std::size_t>{};
  if (selectedOnly && rows.empty()) return QStringLiteral("No rows are selected.");
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out << TrafficReport(log_, rows);
  out.close();
  if (!out) return QStringLiteral("The report could not be written to %1.").arg(path);
  return std::nullopt;
}

void TrafficInspector::ChooseAndExport(bool capture, bool selectedOnly) {
  const QString path = capture ? QFileDialog::getSaveFileName(this, QStringLiteral("Export capture"),
                                                              QStringLiteral("vorlane.pcap"),
                                                              QStringLiteral("Capture files (*.pcap)"))
                               : QFileDialog::getSaveFileName(this, QStringLiteral("Export report"),
                                                              QStringLiteral("vorlane-traffic.txt"),
                                                              QStringLiteral("Text files (*.txt)"));
  if (path.isEmpty()) return;
  const std::optional<QString> error = capture ? ExportCapture(path, selectedOnly) : ExportReport(path, selectedOnly);
  if (!error) return;
  if (errorReporter_) {
    errorReporter_(QStringLiteral("Export"), *error);
  } else {
    QMessageBox::critical(this, QStringLiteral("Export"), *error);
  }
}

}  // namespace vorlane
