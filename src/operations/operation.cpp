#include "operation.h"


namespace vorlane {

double RoundedValue(WindowTextView text) { return RoundHalfEven(NumericValue(text)); }

OperatorMessage ErrorMessage(std::string text) { return {std::string(kErrorTitle), std::move(text)}; }

OperatorMessage NotLatin1(std::string_view field) {
  return ErrorMessage(std::string(field) + " holds a character outside ISO 8859-1, which cannot be sent.");
}

OperatorMessage OutOfRange(std::string_view field, std::string_view what, double max) {
  return ErrorMessage(std::string(field) + " is out of range: the " + std::string(what) +
                      " sent must lie within 0 to " + DecimalText(max) + ".");
}

std::optional<OperatorMessage> FillOutputSelector(const SessionValues& state, OutputSelector& selector) {
  // The output lookup refuses values that do not fit before storing them;
  // this guards the wire against anything else that may have set them.
  if (!FitsUShort(static_cast<double>(state.OutBoard))) return OutOfRange("Output Board", "value", kUShortMax);
  if (!FitsUShort(static_cast<double>(state.OutPort))) return OutOfRange("Output Port", "port index", kUShortMax);
  if (!FitsULong(static_cast<double>(state.OutProgram))) return OutOfRange("Output Program #", "value", kULongMax);
  selector.outBoard = static_cast<std::uint32_t>(state.OutBoard);
  selector.outPortIndex = static_cast<std::uint32_t>(state.OutPort);
  selector.outTransportIndex = state.OutTransportIndex.value_or(0);
  selector.outProgram = static_cast<std::uint32_t>(state.OutProgram);
  return std::nullopt;
}

ByteString FrameRequest(const RequestId& id, ByteView objectKey, std::string_view operation, ByteView body,
                        bool withCodeSets) {
  ByteString name = BytesOf(operation);
  name.push_back(0x00);
  // Every key form ends on a 4-byte boundary, so padding the name alone puts
  // the principal and the body on one too.
  const ByteString padding((4 - name.size() % 4) % 4, 0x00);
  return BuildGiopRequest(id, objectKey, name, body, padding, withCodeSets);
}

Request ControlRequest(const RequestId& id, std::string_view operation, ByteView body) {
  ByteString wire = FrameRequest(id, DeviceControlKey(), operation, body);
  ByteString shown = wire;
  return {std::move(wire), std::move(shown), id};
}

std::size_t BodyOffset(const OperationRow& row, ByteView objectKey, bool withCodeSets) {
  return FrameRequest(row.requestId, objectKey, row.wireName, {}, withCodeSets).size();
}

WindowText NumberText(std::uint32_t value) { return FromAscii(std::to_string(value)); }

std::variant<OperatorMessage, std::uint32_t> CheckOutputBoard(WindowTextView outBoardText) {
  CheckMessages checks;
  checks.FailIf(NumericValue(outBoardText) <= 0, kNoOutputBoard);
  if (checks.Failed()) return checks.ToMessage();

  if (!ToLatin1(outBoardText)) return NotLatin1("Output Board");
  const double board = RoundedValue(outBoardText);
  if (!FitsUShort(board)) return OutOfRange("Output Board", "value", kUShortMax);
  return static_cast<std::uint32_t>(board);
}

}  // namespace vorlane
