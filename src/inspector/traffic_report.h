// The session's traffic as a plain text report for engineering: the message
// list, then every message's decoded tree and hex dump. Passwords stay
// masked, as the log holds them. Qt-free.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "messaging/field_tree.h"
#include "traffic/traffic_log.h"

namespace vorlane {

// The records at these indexes (every record when empty).
std::string TrafficReport(const TrafficLog& log, std::span<const std::size_t> indexes);

// One tree, one field a line, indented by depth:
//   "  Request id: 02 00 00 01  [16+4]"   (flags in parentheses at the end)
std::string FieldTreeText(const FieldNode& node, int depth = 0);

}  // namespace vorlane
