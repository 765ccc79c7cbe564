/*
 * Helpers the operation units share: building operator messages, checking operator numbers against
 * wire ranges, filling the output selector from the session, framing requests with padding that
 * aligns their bodies, and turning received ids and labels into report values. BodyOffset frames
 * an empty body to learn where a real body starts, which EncodeBody needs to place its numbers on
 * 4-byte boundaries.
 */
#include "operation.h"

#include <charconv>


namespace vorlane {

ReplyEffect NoEffect(const BodyReader&, SessionRecord&) { return {}; }

double RoundedValue(WindowTextView text) { return RoundHalfEven(NumericValue(text)); }

OperatorMessage ErrorMessage(std::string text) { return {std::string(kErrorTitle), std::move(text)}; }

OperatorMessage NotLatin1(std::string_view field) {
  return ErrorMessage(std::string(field) + " holds a character outside ISO 8859-1, which cannot be sent.");
}

OperatorMessage OutOfRange(std::string_view field, std::string_view what, double max) {
  return ErrorMessage(std::string(field) + " is out of range: the " + std::string(what) +
                      " sent must lie within 0 to " + DecimalText(max) + ".");
}

// Each value is range-checked before its narrowing cast; the first value out of range is reported,
// and `selector` is written only when all three fit.
std::optional<OperatorMessage> FillOutputSelector(const SessionValues& state, OutputSelector& selector) {
  // The output lookup refuses values that do not fit before storing them;
  // this guards the wire against anything else that may have set them.
  if (!FitsUShort(static_cast<double>(state.OutBoard))) {
    return OutOfRange(LabelOf(&FieldTexts::outBoard), "value", kUShortMax);
  }
  if (!FitsUShort(static_cast<double>(state.OutPort))) {
    return OutOfRange(LabelOf(&FieldTexts::outPort), "port index", kUShortMax);
  }
  if (!FitsULong(static_cast<double>(state.OutProgram))) {
    return OutOfRange(LabelOf(&FieldTexts::outPgm), "value", kULongMax);
  }
  selector.outBoard = static_cast<std::uint32_t>(state.OutBoard);
  selector.outPortIndex = static_cast<std::uint32_t>(state.OutPort);
  // A missing transport index is sent as 0.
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
  // `shown` is a plain copy: nothing in a request built here is masked.
  ByteString shown = wire;
  return {std::move(wire), std::move(shown), id};
}

std::size_t BodyOffset(const OperationRow& row, ByteView objectKey, bool withCodeSets) {
  // Frames an empty body with the same id, key, name and code-set choice, so the size is exactly
  // where the body begins.
  return FrameRequest(row.requestId, objectKey, row.wireName, {}, withCodeSets).size();
}

WindowText NumberText(std::uint32_t value) { return FromAscii(std::to_string(value)); }

ReportValue ReceivedValue(const ReceivedId& id) { return id ? ReportValue::Number(*id) : ReportValue{}; }

std::string ReceivedText(const ReceivedId& id) { return id ? std::to_string(*id) : "none"; }

// A label holding a character outside ISO 8859-1 reads as empty.
std::string LabelText(const WindowText& label) { return ToLatin1(label).value_or(""); }

ReportValue LabelValue(const WindowText& label) {
  const std::string text = LabelText(label);
  std::int64_t number = 0;
  // Only a whole-text signed 64-bit integer counts: "12" gives Number(12); "", "12a" and " 12"
  // stay text.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return ReportValue::Number(number);
  return ReportValue::Text(text);
}

std::string NotSpecified(WindowText FieldTexts::*field) {
  return "No " + std::string(LabelOf(field)) + " Specified.";
}

std::variant<OperatorMessage, std::uint32_t> CheckNumber(WindowText FieldTexts::*field, WindowTextView text,
                                                         double max) {
  // The character check comes first, so such a field is refused as unsendable rather than out of
  // range.
  if (!ToLatin1(text)) return NotLatin1(LabelOf(field));
  const double value = RoundedValue(text);
  // E.g. with max kUShortMax, "2.5" rounds half to even to 2 and passes and "-1" fails; an
  // infinite value also fails, being above any max.
  if (value < 0 || value > max) return OutOfRange(LabelOf(field), "value", max);
  return static_cast<std::uint32_t>(value);
}

void ResetResultLabels(bool inputSide, const FieldTexts& fields, ResultGrid& grid) {
  if (inputSide) {
    // The input side is only cleared; the output side is refilled from the typed output fields.
    grid.columns.fill({});
    grid.inTrans10.clear();
  } else {
    grid.outBoard = fields.outBoard;
    grid.outPort = fields.outPort;
    grid.outTrans.clear();
    grid.outSid = fields.outPgm;
    grid.outTrans10.clear();
  }
}

}  // namespace vorlane
