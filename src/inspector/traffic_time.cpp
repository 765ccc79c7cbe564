/*
 * Works out the list's time column for each of the four modes in kTrafficTimeModes and maps modes
 * to their rows and saved keys. TrafficTimeOf gives microseconds to sort by and the text to show;
 * DateTime formats the local wall time, every other mode goes through MillisecondsText.
 */
#include "traffic_time.h"

#include <cstdio>
#include <ctime>

#include "traffic_rows.h"

namespace vorlane {

// A mode with no row falls back to the first row.
const TrafficTimeModeRow& TimeModeRow(TrafficTimeMode mode) {
  for (const TrafficTimeModeRow& row : kTrafficTimeModes) {
    if (row.mode == mode) return row;
  }
  return kTrafficTimeModes.front();
}

TrafficTimeMode TimeModeOfKey(std::string_view key) {
  for (const TrafficTimeModeRow& row : kTrafficTimeModes) {
    if (row.key == key) return row.mode;
  }
  return TrafficTimeMode::SinceStart;
}

std::string DateTimeText(std::int64_t wallUs) {
  // Floor division: a time before 1970 still gets 0..999999 microseconds.
  std::int64_t seconds = wallUs / 1000000;
  // A wall time of -1 gives seconds -1 and micros 999999 after the adjustment below.
  std::int64_t micros = wallUs % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time localtime_r cannot convert gives an empty text.
  if (localtime_r(&time, &local) == nullptr) return {};
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // The microseconds are written straight after the date and time, at the end strftime reported.
  std::snprintf(text + n, sizeof text - n, ".%06lld", static_cast<long long>(micros));
  return text;
}

TrafficTimeCell TrafficTimeOf(const TrafficLog& log, std::size_t index, const TrafficRecord& record,
                              TrafficTimeMode mode, std::int64_t originSteadyUs) {
  TrafficTimeCell cell;
  switch (mode) {
    case TrafficTimeMode::SinceStart:
      // With origin 1,000,000 and a record at 1,012,345, the cell holds 12345 and reads "12.345".
      cell.us = record.steadyUs - originSteadyUs;
      break;
    case TrafficTimeMode::DateTime:
      cell.us = record.wallUs;
      cell.text = DateTimeText(record.wallUs);
      // Returns early so the date text is kept; us holds the wall time, which sorts in time order.
      return cell;
    case TrafficTimeMode::SincePrevious:
      // The oldest row the log holds has no previous one left: 0.
      cell.us = index == 0 || index > log.size() ? 0 : record.steadyUs - log.at(index - 1).steadyUs;
      break;
    case TrafficTimeMode::SinceConnect:
      cell.us = record.sinceConnectUs;
      break;
  }
  cell.text = MillisecondsText(cell.us);
  return cell;
}

}  // namespace vorlane
