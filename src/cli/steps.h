// The steps vorlanectl runs: one per button of the window's workflow, read
// from the command line in the order given.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "operations/operation_table.h"
#include "operations/session.h"

namespace vorlane::cli {

// What a step word may take after it.
enum class StepArgument {
  None,
  Required,  // switch N: 1..4
  Optional,  // query [V]: 1..4, 1 when left out
};

// What a step leaves to report, read from the session after its reply.
struct StepValues {
  QJsonObject json;
  QString text;  // empty: nothing beyond "ok"
};

struct StepRow {
  std::string_view word;         // as typed on the command line
  std::string_view description;  // for --help
  StepArgument argument;
  OperationId operation;  // the device operation the step sends, whose reply answers it
  Outcome (*press)(Session& session, const FieldTexts& fields, std::size_t index);
  StepValues (*values)(const Session& session, std::size_t index);
};

extern const std::span<const StepRow> kStepRows;

// Switch buttons and output service versions both count 1..4.
inline constexpr std::size_t kFirstIndex = 1;
inline constexpr std::size_t kLastIndex = 4;

struct Step {
  const StepRow* row = nullptr;
  std::size_t index = 0;  // the button's index in its control array, 0 when it has none

  QString Label() const;                // "switch 3", "list"
  std::string_view Operation() const;   // "IPS_OutServiceGetL_V2", "LogOn"
  std::string_view ReplyCaption() const;  // what lblRXCommand shows for the reply
};

struct ParsedSteps {
  std::vector<Step> steps;
  QString error;  // set: the words do not make steps
};

ParsedSteps ParseSteps(const QStringList& words);

}  // namespace vorlane::cli
