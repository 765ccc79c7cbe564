/*
 * Builds the response-time table window and the Statistics button, whose menu opens that window or
 * the plot. The window fills its ResponseTimes from every record the log holds when it is made,
 * then listens to the log. Each appended record is counted at once, and each drop hands Forget the
 * number of the oldest record still held. Drawing waits on a single-shot timer, so the table is
 * redrawn at most once per kRefreshMs. Raise keeps at most one window of a kind among an
 * inspector's direct children.
 */
#include "statistics_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "response_plot.h"
#include "traffic_inspector.h"

namespace vorlane {

namespace {

// "Service Response Time - session.pcap" for a capture window's.
QString TitleFor(const QString& title, const TrafficInspector& inspector) {
  // The live session's inspector has no file path, so its title stays bare; a capture window's
  // title adds the file's name without its folder.
  const QString path = inspector.windowFilePath();
  return path.isEmpty() ? title : title + QStringLiteral(" - ") + QFileInfo(path).fileName();
}

// The inspector's own window of this kind, made when there is none yet.
template <typename Window>
Window* Raise(TrafficInspector& inspector, TrafficLog& log) {
  // Only direct children are searched, so a capture inspector's window is never taken for the live
  // session's, or the reverse. A window that is found is shown and brought forward, not rebuilt.
  Window* window = inspector.findChild<Window*>(QString(), Qt::FindDirectChildrenOnly);
  if (window == nullptr) window = new Window(inspector, log);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace

StatisticsWindow::StatisticsWindow(TrafficInspector& inspector, TrafficLog& log)
    : QWidget(&inspector, Qt::Window), log_(log), table_(new QTreeWidget(this)), note_(new QLabel(this)) {
  setObjectName(QStringLiteral("frmStatistics"));
  // Closing destroys the window and, with it, the listener; the next menu choice builds a new
  // window from the log.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(TitleFor(kTitle, inspector));

  auto* title = new QLabel(QString::fromLatin1(kSrtTitle), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  table_->setObjectName(QStringLiteral("treServiceResponseTime"));
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setAlternatingRowColors(true);
  table_->setColumnCount(static_cast<int>(kSrtColumnCount));
  auto* header = new QTreeWidgetItem;
  for (std::size_t c = 0; c < kSrtColumnCount; ++c) {
    const SrtColumnRow& column = SrtColumnOf(static_cast<SrtColumn>(c));
    header->setText(static_cast<int>(c), QString::fromLatin1(column.heading));
    header->setToolTip(static_cast<int>(c), QString::fromLatin1(column.help));
    header->setTextAlignment(static_cast<int>(c), column.number ? Qt::AlignRight | Qt::AlignVCenter
                                                                : Qt::AlignLeft | Qt::AlignVCenter);
  }
  table_->setHeaderItem(header);
  // Refresh sizes every column to its contents, so no column is stretched to fill the rest.
  table_->header()->setStretchLastSection(false);

  note_->setObjectName(QStringLiteral("lblStatisticsNote"));
  auto* copy = new QPushButton(QStringLiteral("Copy as text"), this);
  copy->setObjectName(QStringLiteral("cmdCopyStatistics"));
  copy->setToolTip(QStringLiteral("The table as tshark prints it, to the clipboard"));
  connect(copy, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(QString::fromStdString(SrtTableText(times_))); });

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(note_, 1);
  bottom->addWidget(copy);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(table_, 1);
  layout->addLayout(bottom);
  resize(980, 300);

  refresh_.setSingleShot(true);
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &StatisticsWindow::Refresh);
  // AddAll takes what the log holds before the window listens, so each record is counted once: the
  // records already held here, and later ones through TrafficAppended.
  times_.AddAll(log_);
  log_.AddListener(this);
  Refresh();
}

StatisticsWindow::~StatisticsWindow() { log_.RemoveListener(this); }

void StatisticsWindow::TrafficAppended(const TrafficRecord& record) {
  times_.Add(record);
  // The timer is not restarted while it runs, so a burst does not put the redraw off: messages at
  // 0, 50 and 150 ms give one Refresh at 200 ms.
  if (!refresh_.isActive()) refresh_.start();
}

void StatisticsWindow::TrafficDropped(std::size_t) {
  // When the drop empties the log, Forget is not called.
  if (log_.size() > 0) times_.Forget(log_.NumberAt(0));
  if (!refresh_.isActive()) refresh_.start();
}

void StatisticsWindow::Refresh() {
  // A direct call also cancels a timed one still pending.
  refresh_.stop();
  const std::vector<const OperationTimes*> rows = times_.Operations();
  // Rows only ever come: an operation once seen keeps its row.
  while (table_->topLevelItemCount() < static_cast<int>(rows.size())) table_->addTopLevelItem(new QTreeWidgetItem);
  // Row r shows rows[r], and every cell is rewritten on each refresh, not only the cells that
  // changed.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    QTreeWidgetItem* item = table_->topLevelItem(static_cast<int>(r));
    for (std::size_t c = 0; c < kSrtColumnCount; ++c) {
      const SrtColumnRow& column = SrtColumnOf(static_cast<SrtColumn>(c));
      item->setText(static_cast<int>(c), QString::fromStdString(SrtCell(*rows[r], column.column)));
      if (column.number) item->setTextAlignment(static_cast<int>(c), Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  for (int c = 0; c < table_->columnCount(); ++c) table_->resizeColumnToContents(c);

  QStringList notes;
  // The cases that apply are joined with "; ", and the note is empty when none applies. A
  // firstNumber of 501, for example, tells that messages 1 to 500 are not counted.
  if (times_.waiting() > 0) notes << QStringLiteral("%1 request(s) waiting for a reply").arg(times_.waiting());
  if (times_.firstNumber() > 1) {
    notes << QStringLiteral("counted from message %1 (the older ones were dropped before)").arg(times_.firstNumber());
  }
  if (rows.empty()) notes << QStringLiteral("no requests yet");
  note_->setText(notes.join(QStringLiteral("; ")));
}

StatisticsWindow* ShowStatisticsWindow(TrafficInspector& inspector, TrafficLog& log) {
  return Raise<StatisticsWindow>(inspector, log);
}

ResponsePlot* ShowResponsePlot(TrafficInspector& inspector, TrafficLog& log) {
  return Raise<ResponsePlot>(inspector, log);
}

// The lambdas hold the inspector and the log by reference. With the inspector as context, the
// connections end with it, so the log has to outlive the inspector.
QPushButton* CreateStatisticsButton(TrafficInspector& inspector, TrafficLog& log) {
  auto* button = new QPushButton(QStringLiteral("Statistics"), &inspector);
  button->setObjectName(QStringLiteral("cmdStatistics"));
  button->setToolTip(QStringLiteral("How long the device took to answer, as a table or a plot"));
  auto* menu = new QMenu(button);
  menu->setObjectName(QStringLiteral("mnuStatistics"));
  QAction* table = menu->addAction(StatisticsWindow::kTitle);
  table->setObjectName(QStringLiteral("actServiceResponseTime"));
  QAction* plot = menu->addAction(ResponsePlot::kTitle);
  plot->setObjectName(QStringLiteral("actResponsePlot"));
  QObject::connect(table, &QAction::triggered, &inspector, [&inspector, &log] { ShowStatisticsWindow(inspector, log); });
  QObject::connect(plot, &QAction::triggered, &inspector, [&inspector, &log] { ShowResponsePlot(inspector, log); });
  button->setMenu(menu);
  return button;
}

}  // namespace vorlane
