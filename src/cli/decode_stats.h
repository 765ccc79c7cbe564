// vorlanectl decode --stats: the service response time of each operation
// in a capture, instead of its messages: the table tshark prints for `-z
// rpc,srt` (text), or one JSON object. Reads the records one at a time and
// keeps what the table needs per operation, and the requests still waiting.
#pragma once

#include <QJsonObject>
#include <QTextStream>

#include "traffic/response_times.h"

namespace vorlane::cli {

class DecodeStats {
 public:
  // Every record of the capture, in the stream's order; `connection`
  // tells apart the connections' own logs (see ResponseTimes::Add).
  void Add(const TrafficRecord& record, std::uint32_t connection) { times_.Add(record, connection + 1); }
  void Write(QTextStream& out, bool json) const;
  const ResponseTimes& times() const { return times_; }

 private:
  ResponseTimes times_;
};

// The JSON form (docs/vorlanectl.md):
//   {"percentile": 95, "operations": [{"requestId": "0x04000001",
//    "operation": "AlternateSourcesGet", "caption": "Alternate Source Get",
//    "calls": 2, "minUs": 812, "maxUs": 1960, "avgUs": 1386, "sumUs": 2772,
//    "percentileUs": 1960, "noReply": 0, "unmatched": 0}, ...]}
// Times in whole microseconds; minUs, maxUs, avgUs, sumUs and percentileUs
// are null for an operation without calls.
QJsonObject StatsJson(const ResponseTimes& times);

}  // namespace vorlane::cli
