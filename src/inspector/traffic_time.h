// What the list's time column counts from. The text report keeps its own
// time (since connect) whatever the list shows. Qt-free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "traffic/traffic_log.h"

namespace vorlane {

enum class TrafficTimeMode { SinceStart, DateTime, SincePrevious, SinceConnect };

struct TrafficTimeModeRow {
  TrafficTimeMode mode;
  std::string_view choice;  // in the inspector's "Time" list
  std::string_view title;   // the column's header
  std::string_view key;     // in the inspector's settings
};

inline constexpr std::array<TrafficTimeModeRow, 4> kTrafficTimeModes = {{
    {TrafficTimeMode::SinceStart, "Since the start", "Time (ms)", "since-start"},
    {TrafficTimeMode::DateTime, "Date and time of day", "Date and time", "date-time"},
    {TrafficTimeMode::SincePrevious, "Since the previous row", "Delta (ms)", "since-previous"},
    {TrafficTimeMode::SinceConnect, "Since connect", "Since connect (ms)", "since-connect"},
}};

const TrafficTimeModeRow& TimeModeRow(TrafficTimeMode mode);
// The mode saved under this key; SinceStart for an unknown key.
TrafficTimeMode TimeModeOfKey(std::string_view key);

// Local date and time with microseconds: "2026-12-13 09:16:31.123456".
std::string DateTimeText(std::int64_t wallUs);

// The time column of the record at `index`: the time the mode counts, in
// microseconds (what the column sorts by), and its text.
// originSteadyUs: the start of the session on the log's steady clock.
struct TrafficTimeCell {
  std::int64_t us = 0;
  std::string text;
};
TrafficTimeCell TrafficTimeOf(const TrafficLog& log, std::size_t index, const TrafficRecord& record,
                              TrafficTimeMode mode, std::int64_t originSteadyUs);

}  // namespace vorlane
