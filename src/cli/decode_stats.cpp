/*
 * Turns the response times gathered from a capture into what decode --stats writes. StatsJson
 * builds one object with a row for each operation that ResponseTimes::Operations() yields, and
 * DecodeStats::Write emits either that object compacted onto one line or the text table
 * SrtTableText makes from the same ResponseTimes.
 */
#include "decode_stats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "messaging/request_id_text.h"

namespace vorlane::cli {

namespace {

// An absent time becomes JSON null rather than 0, so an operation never timed can be told apart
// from one timed at zero microseconds.
QJsonValue Micros(std::optional<std::int64_t> us) {
  return us ? QJsonValue(static_cast<qint64>(*us)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonObject StatsJson(const ResponseTimes& times) {
  QJsonArray operations;
  for (const OperationTimes* row : times.Operations()) {
    // Min, max and sum are gated on calls here; the mean and percentile come as optionals from the
    // row itself.
    const bool timed = row->calls > 0;
    operations.append(QJsonObject{
        {QStringLiteral("requestId"), QString::fromStdString(RequestIdText(row->requestId))},
        {QStringLiteral("operation"), QString::fromStdString(row->wireName)},
        {QStringLiteral("caption"), QString::fromStdString(row->caption)},
        {QStringLiteral("calls"), static_cast<qint64>(row->calls)},
        {QStringLiteral("minUs"), Micros(timed ? std::optional(row->minUs) : std::nullopt)},
        {QStringLiteral("maxUs"), Micros(timed ? std::optional(row->maxUs) : std::nullopt)},
        {QStringLiteral("avgUs"), Micros(row->MeanUs())},
        {QStringLiteral("sumUs"), Micros(timed ? std::optional(row->sumUs) : std::nullopt)},
        {QStringLiteral("percentileUs"), Micros(row->PercentileUs())},
        {QStringLiteral("noReply"), static_cast<qint64>(row->noReply)},
        {QStringLiteral("unmatched"), static_cast<qint64>(row->unmatched)},
    });
  }
  // The percentile is written once at the top, since every row's percentileUs uses the same one.
  return QJsonObject{{QStringLiteral("percentile"), ResponseTimes::kPercentile},
                     {QStringLiteral("operations"), operations}};
}

void DecodeStats::Write(QTextStream& out, bool json) const {
  if (json) {
    out << QJsonDocument(StatsJson(times_)).toJson(QJsonDocument::Compact) << "\n";
  } else {
    out << QString::fromStdString(SrtTableText(times_));
  }
}

}  // namespace vorlane::cli
