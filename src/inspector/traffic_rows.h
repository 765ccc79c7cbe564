// The columns of the traffic inspector's message list, as text: one
// formatter for the list on screen and the text report. Qt-free.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "traffic/traffic_log.h"

namespace vorlane {

enum class TrafficColumn { Number, Time, Direction, Type, RequestId, Operation, Status, Size, ReplyTime };
inline constexpr std::size_t kTrafficColumnCount = 9;

inline constexpr std::array<std::string_view, kTrafficColumnCount> kTrafficColumnTitles = {
    "#", "Time (ms)", "Dir", "Type", "Request id", "Operation", "Status", "Size", "Reply (ms)"};

// The text of one cell. nowSteadyUs: the log's clock now, for the time a
// request has been waiting.
std::string TrafficCellText(const TrafficRecord& record, TrafficColumn column, std::int64_t nowSteadyUs);

// A byte count as the notes give it: "64 MiB", "512 KiB", "1000 bytes".
std::string ByteSizeText(std::size_t bytes);

// Milliseconds with three decimals: "12.345".
std::string MillisecondsText(std::int64_t microseconds);

}  // namespace vorlane
