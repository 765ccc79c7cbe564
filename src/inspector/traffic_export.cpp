/*
 * Runs one export as Open, then Step until it returns false, then Finish. RunToEnd does all of
 * this in one call; Start and RunSlice instead run one kSlice-bounded Step per event-loop turn,
 * emitting progress after each Step and finished once at the end. Records are named by log number,
 * not index, so each is looked up again when its turn comes, and one the log has dropped meanwhile
 * is counted as missing. Writing goes to a partial file beside the target, which Finish renames
 * into place only when no error occurred. Discard removes that file on failure, on Cancel and in
 * the destructor.
 */
#include "traffic_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

#include "traffic/capture_file.h"
#include "traffic_report.h"

namespace vorlane {

namespace {

// Written to the file in pieces of about this size.
constexpr std::size_t kWriteChunk = 256 * 1024;

}  // namespace

QString ExportFileName(TrafficExport::Kind kind, const QDateTime& at) {
  // The stamp is taken to the second, so two exports started in the same second get the same name.
  const QString stamp = at.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
  return kind == TrafficExport::Kind::Capture ? QStringLiteral("vorlane-%1.pcap").arg(stamp)
                                              : QStringLiteral("vorlane-traffic-%1.txt").arg(stamp);
}

TrafficExport::TrafficExport(const TrafficLog& log, Kind kind, std::vector<std::uint64_t> numbers, QString path,
                             QObject* parent)
    : QObject(parent), log_(log), kind_(kind), path_(std::move(path)), numbers_(std::move(numbers)) {
  // An empty list takes every record the log holds now; records appended later are not exported.
  if (numbers_.empty()) {
    numbers_.resize(log.size());
    for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i] = log.NumberAt(i);
  }
}

TrafficExport::~TrafficExport() { Discard(); }

int TrafficExport::done() const {
  if (report_) return static_cast<int>(report_->done());
  return static_cast<int>(next_);
}

// For 100 records, a report counts 302 steps and a capture counts 100.
int TrafficExport::total() const {
  // The report walks the records three times (widths, list, messages).
  return static_cast<int>(kind_ == Kind::Report ? 3 * numbers_.size() + 2 : numbers_.size());
}

std::optional<QString> TrafficExport::Open() {
  const QFileInfo target(path_);
  // The file is made beside the target, so the final rename stays within one folder. Auto-remove
  // is off because this object ends with Open, while the file must stay for the writer to reopen
  // by name.
  QTemporaryFile temporary(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".partial-XXXXXX")));
  temporary.setAutoRemove(false);
  if (!temporary.open()) {
    return QStringLiteral("%1 could not be written: %2").arg(path_, temporary.errorString());
  }
  partial_ = temporary.fileName();
  temporary.close();
  if (kind_ == Kind::Capture) {
    std::string error;
    capture_ = CaptureWriter::Open(QFile::encodeName(partial_).toStdString(), error);
    if (!capture_) {
      Discard();
      return QString::fromStdString(error);
    }
  } else {
    file_ = std::make_unique<QFile>(partial_);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      // The reason is read before Discard destroys file_.
      const QString reason = file_->errorString();
      Discard();
      return QStringLiteral("%1 could not be written: %2").arg(path_, reason);
    }
    report_ = std::make_unique<TrafficReportWriter>(log_, numbers_);
  }
  return std::nullopt;
}

bool TrafficExport::Step(std::chrono::milliseconds budget) {
  QElapsedTimer clock;
  clock.start();
  bool more = true;
  if (kind_ == Kind::Capture) {
    // The budget is checked before each record, so every Step writes at least one record while any
    // remain.
    while (next_ < numbers_.size() && clock.elapsed() < budget.count()) {
      // A record the log dropped after the list was made is counted in missing_, and next_ passes
      // it all the same.
      if (const std::optional<std::size_t> index = log_.IndexOf(numbers_[next_])) {
        const TrafficRecord record = log_.at(*index);
        capture_->Write(record, log_.connection(record.connection));
      } else {
        ++missing_;
      }
      ++next_;
    }
    more = next_ < numbers_.size();
  } else {
    // Next appends text to buffer_ and tells whether more remains. The buffer goes to the file
    // every kWriteChunk and again before Step returns, so no text waits between slices. A failed
    // write stays set in writeFailed_ and ends the run at this Step.
    while (clock.elapsed() < budget.count() && (more = report_->Next(buffer_))) {
      if (buffer_.size() >= kWriteChunk) {
        writeFailed_ |= file_->write(buffer_.data(), static_cast<qint64>(buffer_.size())) != static_cast<qint64>(buffer_.size());
        buffer_.clear();
      }
    }
    if (!buffer_.empty()) {
      writeFailed_ |= file_->write(buffer_.data(), static_cast<qint64>(buffer_.size())) != static_cast<qint64>(buffer_.size());
      buffer_.clear();
    }
  }
  return more && !writeFailed_;
}

std::optional<QString> TrafficExport::Finish() {
  std::optional<QString> error;
  if (capture_) {
    capture_->Flush();
    if (!capture_->ok()) error = QStringLiteral("the capture file could not be written completely");
    capture_.reset();
  }
  if (file_) {
    if (!file_->flush()) writeFailed_ = true;
    file_->close();
    if (writeFailed_ || file_->error() != QFileDevice::NoError) {
      error = QStringLiteral("The report could not be written to %1.").arg(path_);
    }
    file_.reset();
  }
  report_.reset();
  if (!error && std::rename(QFile::encodeName(partial_).constData(), QFile::encodeName(path_).constData()) != 0) {
    error = QStringLiteral("%1 could not be written: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (error) {
    Discard();
  } else {
    // Clearing partial_ keeps the destructor's Discard from removing the file that was just
    // renamed into place.
    partial_.clear();
  }
  // Dropped records do not undo the file, which stays in place. The text is still returned, so
  // finished() carries it non-empty and the caller shows it as an error.
  if (!error && missing_ > 0) {
    error = QStringLiteral("%1 is written, but %2 messages left the log (its caps) while it was written and are "
                           "not in it.")
                .arg(path_)
                .arg(missing_);
  }
  return error;
}

void TrafficExport::Discard() {
  capture_.reset();
  file_.reset();
  report_.reset();
  if (!partial_.isEmpty()) QFile::remove(partial_);
  partial_.clear();
}

std::optional<QString> TrafficExport::RunToEnd() {
  if (std::optional<QString> error = Open()) return error;
  // The largest budget lets one Step write everything.
  while (Step(std::chrono::milliseconds::max())) {
  }
  return Finish();
}

void TrafficExport::Start() {
  // A second Start while the export runs does nothing.
  if (running_) return;
  if (std::optional<QString> error = Open()) {
    // Told on the next turn, as any other end, so the caller's connections
    // made after Start() hear it.
    QTimer::singleShot(0, this, [this, message = *error] { emit finished(message, false); });
    return;
  }
  running_ = true;
  QTimer::singleShot(0, this, &TrafficExport::RunSlice);
}

void TrafficExport::RunSlice() {
  if (!running_) return;
  const bool more = Step(kSlice);
  emit progress(done(), total());
  if (!running_) return;  // cancelled from a progress handler
  if (more) {
    QTimer::singleShot(0, this, &TrafficExport::RunSlice);
    return;
  }
  // running_ is cleared before Finish, so a Cancel from a finished() handler emits nothing more.
  running_ = false;
  const std::optional<QString> error = Finish();
  emit finished(error.value_or(QString()), false);
}

void TrafficExport::Cancel() {
  const bool wasRunning = running_;
  running_ = false;
  Discard();
  // A Cancel before Start or after the end removes what is left but emits nothing.
  if (wasRunning) emit finished(QString(), true);
}

}  // namespace vorlane
