// What the console tells the operator: a title and a text, shown in one
// modal box (or one line of the command-line client). Refused presses,
// device reports and the output service check all speak through it.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// A refused press or anything the device said that the operator must know.
inline constexpr std::string_view kErrorTitle = "Error";
// The output service reply does not agree with the grid.
inline constexpr std::string_view kReplyCheckTitle = "Error!!";

struct OperatorMessage {
  std::string title;
  std::string text;
  bool operator==(const OperatorMessage&) const = default;
};

}  // namespace vorlane
