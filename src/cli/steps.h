// The steps vorlanectl runs: the button rows of the operation table
// (operations/operation_table.h), the window's buttons, read from the
// command line in the order given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <string_view>
#include <vector>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include "operations/operation_table.h"
#include "operations/session.h"

namespace vorlane::cli {

inline constexpr std::string_view kAddedWord = "added";

// A step is a button row: its word, argument, press, values and needs.
using StepRow = ButtonRow;
using vorlane::StepArgument;

// Every step, in the table's order.
inline std::span<const StepRow> StepRows() { return Buttons(); }

// What a step leaves to report, read from the session after its reply.
struct StepValues {
  QJsonObject json;
  QString text;  // empty: nothing beyond "ok"
};

// What a step reports: its row's values, else the plain fields of its reply
// read by the operation's result layout ({"temperature": -5},
// "Temperature -5"), up to the first field that is not a number or text.
StepValues ReportedValues(const StepRow& row, const Session& session, std::size_t index, ByteView reply);

struct Step {
  const StepRow* row = nullptr;
  std::size_t index = 0;  // the button's index in its control array (row->first..last)
  // switch-to: the source id, or none for the source the last add added.
  std::optional<std::uint32_t> sourceId;

  QString Word() const;                 // "switch", "list"
  QJsonValue Argument() const;          // 3, 201, "added"; undefined when the step takes none
  QString Label() const;                // "switch 3", "list"
  std::string_view Operation() const;   // "IPS_OutServiceGetL_V2", "LogOn"
  std::string_view ReplyCaption() const;  // what lblRXCommand shows for the reply
};

struct ParsedSteps {
  std::vector<Step> steps;
  QString error;  // set: the words do not make steps
};

ParsedSteps ParseSteps(const QStringList& words);

// The ids of the last list, in order.
std::vector<std::uint32_t> ListedIds(const Session& session);

// What switch-to needs from the steps before it: the last list, and the id
// the first list after an add shows that the list before it did not.
class SourceTracker {
 public:
  // After a step's reply was applied without a report.
  void Answered(const Step& step, const Session& session);
  // The switch button (1..4) that sends the step's source, or why none does.
  std::variant<std::size_t, OperatorMessage> Button(const Step& step, const Session& session) const;

 private:
  std::vector<std::uint32_t> lastList_;
  std::vector<std::uint32_t> beforeAdd_;
  bool listed_ = false;
  bool haveListBeforeAdd_ = false;
  bool addPending_ = false;
  std::optional<std::uint32_t> added_;
  // The ids the first list after the add showed that the list before did not.
  std::vector<std::uint32_t> fresh_;
};

}  // namespace vorlane::cli
