// One export of the session (a capture file or the text report), written a
// slice at a time on the event loop so that the windows keep answering
// however long the session. The file is written under a temporary name
// beside the target and renamed into place at the end: a cancelled or
// failed export leaves no half file behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>

#include "traffic/traffic_log.h"

namespace vorlane {

class CaptureWriter;
class TrafficReportWriter;

class TrafficExport : public QObject {
  Q_OBJECT

 public:
  enum class Kind { Capture, Report };
  // Time a slice may take before the event loop gets its turn.
  static constexpr std::chrono::milliseconds kSlice{8};

  // numbers: the records to export, in order; every record the log holds
  // when empty.
  TrafficExport(const TrafficLog& log, Kind kind, std::vector<std::uint64_t> numbers, QString path,
                QObject* parent = nullptr);
  ~TrafficExport() override;

  Kind kind() const { return kind_; }
  const QString& path() const { return path_; }
  // Steps done and to do.
  int done() const;
  int total() const;

  // Writes the whole export before returning; the reason when it fails.
  std::optional<QString> RunToEnd();
  // Writes on the event loop, a slice per turn, with progress() along the
  // way and finished() at the end.
  void Start();
  // Stops, removes what was written, and says finished(cancelled).
  void Cancel();

 signals:
  void progress(int done, int total);
  // error: empty when the file is complete; a cancelled export has no error.
  void finished(const QString& error, bool cancelled);

 private:
  std::optional<QString> Open();
  // Writes for about `budget`; false when everything is written.
  bool Step(std::chrono::milliseconds budget);
  std::optional<QString> Finish();
  void Discard();
  void RunSlice();

  const TrafficLog& log_;
  Kind kind_;
  QString path_;
  QString partial_;  // the temporary file beside path_
  std::vector<std::uint64_t> numbers_;
  std::size_t next_ = 0;     // capture: into numbers_
  std::size_t missing_ = 0;  // capture: records gone before their turn
  std::unique_ptr<CaptureWriter> capture_;
  std::unique_ptr<TrafficReportWriter> report_;
  std::unique_ptr<QFile> file_;
  std::string buffer_;
  bool writeFailed_ = false;
  bool running_ = false;
};

// An export's file name, dated to the second so that one export does not
// replace the one before: vorlane-2026-12-13-194501.pcap,
// vorlane-traffic-2026-12-13-194501.txt.
QString ExportFileName(TrafficExport::Kind kind, const QDateTime& at);

}  // namespace vorlane
