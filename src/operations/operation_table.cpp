#include "operation_table.h"

#include <array>
#include <stdexcept>

#include "alternate_sources.h"
#include "logon.h"
#include "out_service.h"
#include "port_mode.h"
#include "switch_source.h"
#include "transport_lookup.h"

namespace vorlane {

namespace {

// Each unit's rows, in OperationId order (checked below).
constexpr auto kOperations = std::to_array<OperationRow>({
    kLogOnRow,
    kLogOffRow,
    kGbePortModeRow,
    kInputFindTssRow,
    kOutputFindTssRow,
    kAlternateSourcesGetRow,
    kAlternateSourcesAddRow,
    kSwitchToAlternateSourceRow,
    kAlternateSourcesDeleteRow,
    kOutServiceGetRow,
});

constexpr bool RowsInIdOrder() {
  for (std::size_t i = 0; i < kOperations.size(); ++i) {
    if (static_cast<std::size_t>(kOperations[i].id) != i) return false;
  }
  return true;
}
static_assert(RowsInIdOrder());

constexpr std::size_t ButtonCount() {
  std::size_t count = 0;
  for (const OperationRow& row : kOperations) count += row.buttons.size();
  return count;
}

// Every operation's buttons, one after the other.
constexpr auto kButtons = [] {
  std::array<ButtonRow, ButtonCount()> all{};
  std::size_t at = 0;
  for (const OperationRow& row : kOperations) {
    for (const ButtonRow& button : row.buttons) all[at++] = button;
  }
  return all;
}();

// A button sends its own operation, presses indexes in order, and a lone
// button presses index 0.
constexpr bool ButtonsSound() {
  for (const OperationRow& row : kOperations) {
    for (const ButtonRow& button : row.buttons) {
      // (Not whether `press` is set: GCC cannot compare a function's address
      // at compile time under the sanitizers. Every button is pressed by the
      // tests.)
      if (button.operation != row.id || button.first > button.last) return false;
      if (!button.array && !button.objectName.empty() && button.last != 0) return false;
      if (!button.wireNames.empty() && button.wireNames.size() != button.last - button.first + 1) return false;
    }
  }
  return true;
}
static_assert(ButtonsSound());

}  // namespace

std::span<const OperationRow> Operations() { return kOperations; }

std::span<const ButtonRow> Buttons() { return kButtons; }

const OperationRow& RowOf(OperationId id) { return kOperations.at(static_cast<std::size_t>(id)); }

const OperationRow* FindOperation(const RequestId& requestId) {
  for (const OperationRow& row : kOperations) {
    if (row.requestId == requestId) return &row;
  }
  return nullptr;
}

const ButtonRow& ButtonOf(std::string_view objectName, std::size_t index) {
  for (const ButtonRow& button : kButtons) {
    if (button.objectName == objectName && index >= button.first && index <= button.last) return button;
  }
  throw std::out_of_range("no button " + std::string(objectName) + " " + std::to_string(index));
}

std::string_view WireNameOf(const ButtonRow& button, std::size_t index) {
  if (button.wireNames.empty()) return RowOf(button.operation).wireName;
  return button.wireNames[index - button.first];
}

}  // namespace vorlane
