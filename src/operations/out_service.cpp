/*
 * Builds the output service query and checks its reply against the source grid. A press clears the
 * grid's red marks, then OutServiceGetPress frames a request with the version's operation name.
 * The reply is decoded by the result layout, in which two length-prefixed stream texts are walked
 * rather than read. ReadText (decoding) and DescribeText (the inspector's field tree) both step
 * through StepOverText, so both reach the same end position. ApplyOutServiceGet turns the grid's
 * captions into numbers, runs CheckOutService and sets nameRed, which OutServiceGetValues later
 * reports.
 */
#include "out_service.h"

#include <algorithm>

#include "messaging/describe_giop.h"

namespace vorlane {

namespace {

// The walk keeps body positions in a signed 16-bit range; a length that
// would carry it further cannot belong to a sound reply.
constexpr std::int64_t kLastPosition = 32767;

// Texts for the box that CheckOutService returns, shown under kReplyCheckTitle.
constexpr std::string_view kNotCorrect = "The return output parameters are not correct.";
constexpr std::string_view kNotFound = "The input was not found.";
constexpr std::string_view kMalformed =
    "The output service reply is malformed: its lengths run past 32767 bytes.";

OperatorMessage ReplyBox(std::string_view text) { return {std::string(kReplyCheckTitle), std::string(text)}; }

// Steps over one CDR string at `cursor`; false when the step would leave the
// positions a reply can have.
bool StepOverText(const BodyReader& body, std::int64_t& cursor, bool zeroMeansSkip) {
  // With zeroMeansSkip, a zero length is passed over and the real length is read from the next 4
  // bytes. For example, a zero at 100 and 5 at 104 move the cursor to 108 + AlignedLength(5).
  std::uint32_t length = body.ULong(static_cast<std::size_t>(cursor));
  if (zeroMeansSkip && length == 0) {
    cursor += 4;
    length = body.ULong(static_cast<std::size_t>(cursor));
  }
  // An unusable aligned length fails the step like an overlong one.
  const auto aligned = AlignedLength(length);
  if (!aligned) return false;
  cursor += 4 + *aligned;
  // The cursor is 64-bit, so a length near 2^32 cannot wrap around before this comparison.
  return cursor <= kLastPosition;
}

// One text of the variable part, stepped over by StepOverText exactly as the
// decoder steps; false when the walk leaves the positions a reply can have.
bool AddWalkedText(FieldNode& node, const BodyReader& body, const LayoutField& field, std::int64_t& cursor,
                   bool zeroMeansSkip) {
  std::string name(field.name);
  const auto before = static_cast<std::size_t>(cursor);
  std::size_t textAt = before;
  // This tests the same condition as StepOverText, so the zero shows as its own field exactly when
  // the walk skips it.
  if (zeroMeansSkip && body.ULong(before) == 0) {
    node.Add(NumberField(body, std::string(kOutputZeroLength.name), before, 4)).abbrev = kOutputZeroLength.abbrev;
    textAt += 4;
  }
  // Read before stepping, so the malformed node can quote the length that broke the walk.
  const std::uint32_t length = body.ULong(textAt);
  if (!StepOverText(body, cursor, zeroMeansSkip)) {
    FieldNode& bad = node.Add(std::move(name), "length " + std::to_string(length) + " runs past body position " +
                                                   std::to_string(kLastPosition),
                              0, 0, kFieldMalformed);
    // The malformed node covers only the 4 length bytes at textAt.
    PlaceGroup(bad, body, textAt, 4);
    bad.abbrev = field.abbrev;
    return false;
  }
  const auto after = static_cast<std::size_t>(cursor);
  FieldNode text{std::move(name), "", 0, 0, 0, {}};
  text.abbrev = field.abbrev;
  PlaceGroup(text, body, textAt, after - textAt);
  text.Add(NumberField(body, "Length", textAt, 4)).abbrev = LengthAbbrev(field);
  // charsAt is clamped to the body's end, and chars is limited to the bytes present, so subspan
  // never runs past the body.
  const std::size_t charsAt = std::min(textAt + 4, body.size());
  ByteView chars = body.body().subspan(charsAt, std::min<std::size_t>(length, body.size() - charsAt));
  // A trailing NUL is dropped from the quoted text only; the walk still counts it.
  if (!chars.empty() && chars.back() == 0) chars = chars.first(chars.size() - 1);
  text.value = QuotedText(chars) + " (not used by the console)";
  // The length claims more bytes than the body holds. The text is still added, marked missing.
  if (after > body.size()) {
    text.flags |= kFieldMissing;
    text.value += " (cut short)";
  }
  AddSpan(text, body, "Characters and alignment", textAt + 4, after, 0);
  node.Add(std::move(text));
  return true;
}

// The uint32 out-parameter goes unused. The result is the position after the text, or nullopt when
// the walk leaves the 32767 range.
template <bool zeroMeansSkip>
std::optional<std::size_t> ReadText(const BodyReader& body, std::size_t at, std::uint32_t&) {
  auto cursor = static_cast<std::int64_t>(at);
  if (!StepOverText(body, cursor, zeroMeansSkip)) return std::nullopt;
  return static_cast<std::size_t>(cursor);
}

template <bool zeroMeansSkip>
std::optional<std::size_t> DescribeText(const BodyReader& body, std::size_t at, const LayoutField& field,
                                        FieldNode& parent) {
  auto cursor = static_cast<std::int64_t>(at);
  if (!AddWalkedText(parent, body, field, cursor, zeroMeansSkip)) return std::nullopt;
  return static_cast<std::size_t>(cursor);
}

// The output text's only part: the zero-length field that AddWalkedText may add.
constexpr LayoutField kOutputTextParts[] = {kOutputZeroLength};

}  // namespace

// Only the output text skips a zero first length; the input text takes its first length as read.
const CustomField kOutputStreamText = {
    .kind = "output_stream_text", .parts = kOutputTextParts, .read = ReadText<true>, .describe = DescribeText<true>};
const CustomField kInputStreamText = {.kind = "input_stream_text", .read = ReadText<false>, .describe = DescribeText<false>};

Outcome OutServiceGetPress(std::size_t index, WindowTextView outBoardText, const SessionValues& state) {
  // index 0 wraps around and is refused by at() like any other bad index.
  const std::string_view operation = kOutServiceVersions.at(index - 1);

  CheckMessages checks;
  checks.FailIf(NumericValue(outBoardText) <= 0, NotSpecified(&FieldTexts::outBoard));
  checks.FailIf(!state.OutTransportIndex,
                "No valid output transport index received.  Please use IPS_FindTSs first");
  if (checks.Failed()) return checks.ToMessage();

  if (!ToLatin1(outBoardText)) return NotLatin1(LabelOf(&FieldTexts::outBoard));
  OutServiceArguments arguments;
  if (auto refusal = FillOutputSelector(state, arguments)) return *refusal;

  const RequestId& id = RowOf(OperationId::OutServiceGet).requestId;
  const ByteString key = BinaryObjectKeyBytes();
  // The request is framed once with an empty body to learn the header size, so that EncodeBody
  // knows where the body starts in the message.
  const std::size_t bodyOffset = FrameRequest(id, key, operation, {}).size();
  ByteString wire = FrameRequest(id, key, operation, EncodeBody(kOutServiceArgumentFields, arguments, bodyOffset));
  // The transmit pane shows exactly the bytes sent.
  ByteString shown = wire;
  return Request{std::move(wire), std::move(shown), id};
}

OutServiceDescription DecodeOutService(const BodyReader& body) {
  OutServiceDescription reply;
  std::size_t at = 0;
  // A false from DecodeBody marks the reply malformed; CheckOutService then reports that before
  // comparing anything.
  reply.malformed = !DecodeBody(kOutServiceResultFields, body, reply, at);
  return reply;
}

OutServiceCheck CheckOutService(const OutServiceDescription& reply, const OutServiceGrid& grid) {
  OutServiceCheck check;
  if (reply.malformed) {
    check.verdict = OutServiceVerdict::Malformed;
    check.box = ReplyBox(kMalformed);
    return check;
  }
  // Ports are shown as index + 1; compare the same way.
  auto same = [](const std::array<double, 4>& captions, std::uint32_t board, std::uint32_t portIndex,
                 std::uint32_t transportIndex, std::uint32_t sid) {
    // Captions are doubles and reply values are integers. A reply port index of 2 matches a
    // caption of 3.
    return captions[0] == board && captions[1] == static_cast<double>(portIndex) + 1 &&
           captions[2] == transportIndex && captions[3] == sid;
  };
  // An output mismatch returns before any source column is examined, so no column is marked.
  if (!same(grid.output, reply.outBoard, reply.outPortIndex, reply.outTransportIndex, reply.outSid)) {
    check.verdict = OutServiceVerdict::OutputNotCorrect;
    check.box = ReplyBox(kNotCorrect);
    return check;
  }
  bool found = false;
  for (std::size_t i = 0; i < grid.sources.size(); ++i) {
    // Every equal column is marked, not just the first.
    if (same(grid.sources[i], reply.inBoard, reply.inPortIndex, reply.inTransportIndex, reply.inSid)) {
      check.red[i] = true;
      found = true;
    }
  }
  // Otherwise box stays empty and verdict stays Matched.
  if (!found) {
    check.verdict = OutServiceVerdict::InputNotFound;
    check.box = ReplyBox(kNotFound);
  }
  return check;
}

}  // namespace vorlane

namespace vorlane {

ReplyEffect ApplyOutServiceGet(const BodyReader& body, SessionRecord& session) {
  // Each caption becomes a number through NumericValue, built here rather than stored, so it
  // reflects the grid as it is when the reply arrives.
  const ResultGrid& captions = session.grid;
  OutServiceGrid grid;
  grid.output = {NumericValue(captions.outBoard), NumericValue(captions.outPort), NumericValue(captions.outTrans),
                 NumericValue(captions.outSid)};
  for (std::size_t i = 0; i < captions.columns.size(); ++i) {
    const SourceColumnTexts& column = captions.columns[i];
    grid.sources[i] = {NumericValue(column.board), NumericValue(column.port), NumericValue(column.trans),
                       NumericValue(column.sid)};
  }
  const OutServiceCheck check = CheckOutService(DecodeOutService(body), grid);
  // message is nullopt when the check found a match, since then no box is set.
  ReplyEffect effect{.gridChanged = false, .message = check.box};
  for (std::size_t i = 0; i < check.red.size(); ++i) {
    if (check.red[i]) {
      // Marks are only added here; PressOutServiceGet clears them before the next query.
      session.grid.nameRed[i] = true;
      effect.gridChanged = true;
    }
  }
  return effect;
}

Outcome PressOutServiceGet(SessionRecord& session, const FieldTexts& fields, std::size_t index) {
  // The last check's marks go, whatever this press decides.
  session.grid.nameRed.fill(false);
  return OutServiceGetPress(index, fields.outBoard, session.state);
}

StepReport OutServiceGetValues(const SessionRecord& session, std::size_t) {
  std::vector<ReportValue> columns;
  std::vector<ReportValue> ids;
  std::string texts;
  const ResultGrid& grid = session.grid;
  // Columns are reported one-based. A red mark at i = 2 reads "column 3 (source …)" and adds that
  // column's id to onAirSourceIds.
  for (std::size_t i = 0; i < grid.nameRed.size(); ++i) {
    if (!grid.nameRed[i]) continue;
    columns.push_back(ReportValue::Number(static_cast<std::int64_t>(i + 1)));
    ids.push_back(LabelValue(grid.columns[i].id));
    texts += (texts.empty() ? "" : ", ") + ("column " + std::to_string(i + 1) + " (source " +
                                            LabelText(grid.columns[i].id) + ")");
  }
  return {.values = ReportValue::Record({{"onAirColumns", ReportValue::List(std::move(columns))},
                                         {"onAirSourceIds", ReportValue::List(std::move(ids))}}),
          .text = "on air: " + (texts.empty() ? std::string("none") : texts)};
}

}  // namespace vorlane
