/*
 * Turns decoded GIOP structures into a tree of named byte ranges (FieldNode) over the raw message,
 * so each shown value points at the bytes it came from. The header and Request/Reply describers
 * walk fields in wire order and insert alignment nodes between one field's end and the next
 * field's start. Body helpers (NumberField, AddStringField, AddSpan, AddLastULongField,
 * AddLeftover, PlaceGroup) work in body-relative offsets through a BodyReader and convert to
 * message offsets with bodyOffset(). Short or overlong input is never rejected: such nodes are
 * marked missing, malformed, left over or not read. MaskFields later uses the finished tree to
 * overwrite the bytes of masked leaf fields.
 */
#include "describe_giop.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cdr_layout.h"
#include "request_id_text.h"

namespace vorlane {

namespace {

// Indexed by the GIOP message type octet, so the order must follow the protocol's numbering
// (Request is 0, Fragment is 7).
constexpr std::array<std::string_view, 8> kMessageTypeNames = {
    "Request", "Reply", "CancelRequest", "LocateRequest", "LocateReply", "CloseConnection", "MessageError",
    "Fragment"};
// Indexed by the reply status value; order must match the numbering that
// ReplyStatus::SystemException and LocationForward use below.
constexpr std::array<std::string_view, 4> kReplyStatusNames = {"NO_EXCEPTION", "USER_EXCEPTION",
                                                               "SYSTEM_EXCEPTION", "LOCATION_FORWARD"};
// Indexed by the system exception's completion status value.
constexpr std::array<std::string_view, 3> kCompletionNames = {"COMPLETED_YES", "COMPLETED_NO", "COMPLETED_MAYBE"};
// Service context ids a reader meets on this connection.
constexpr std::uint32_t kCodeSetsContext = 1;

// Out-of-range values are named rather than rejected, e.g. message type 9 gives "unknown (9)".
template <std::size_t N>
std::string NameOf(const std::array<std::string_view, N>& names, std::uint32_t value) {
  if (value < names.size()) return std::string(names[value]);
  return "unknown (" + std::to_string(value) + ")";
}

// Clips a range to the message so hex and text rendering never reads past the end: with a 10-byte
// message, {8, 5} yields bytes 8..9, and an offset of 10 or more yields an empty view.
ByteView Slice(ByteView message, const MessageRange& range) {
  if (range.offset >= message.size()) return {};
  return message.subspan(range.offset, std::min(range.length, message.size() - range.offset));
}

// Zero bytes between two fields that CDR alignment put there (named as a
// body's alignment is, `abbrev`, inside a body).
void AddGap(FieldNode& parent, ByteView message, std::size_t from, std::size_t to, std::string_view abbrev = {}) {
  // Adjacent fields and offsets past the message produce no node, so callers can pass any two
  // neighbouring positions.
  if (to <= from || from >= message.size()) return;
  parent.Add("Alignment", HexText(Slice(message, {from, to - from})), from, to - from, kFieldPadding).abbrev = abbrev;
}

// A leaf over an already known range, with no flags and no children.
FieldNode RangeNode(std::string name, const MessageRange& range, std::string value) {
  return FieldNode{std::move(name), std::move(value), range.offset, range.length, 0, {}};
}

std::string Decimal(std::uint32_t value) { return std::to_string(value); }

FieldNode& Named(FieldNode& node, std::string_view abbrev) {
  node.abbrev = abbrev;
  return node;
}

// The request id's node: the console's reading, and over the same bytes
// GIOP's reading (in the message's byte order) and what the id means.
FieldNode RequestIdNode(ByteView message, const MessageRange& range, const RequestId& id,
                        const RequestIdMeaning& meaning) {
  // The parent shows the console's own reading of the id; the children below cover the same bytes.
  FieldNode node = RangeNode("Request id", range, RequestIdText(id));
  node.abbrev = meta::kRequestId.abbrev;
  // The byte order is read straight from the raw flags octet, guarded by the message size, so the
  // GIOP reading matches the message even when the caller's header struct is not consulted.
  const bool little = message.size() > kGiopFlagsOffset && (message[kGiopFlagsOffset] & kGiopLittleEndianFlag) != 0;
  Named(node.Add(RangeNode("As GIOP reads it", range, Decimal(ReadNumber(Slice(message, range), little)))),
        "giop.request_id");
  // An empty operation or caption means no row knows the id, so no node is added for it.
  if (!meaning.operation.empty()) Named(node.Add(RangeNode("Operation", range, meaning.operation)), meta::kOperation.abbrev);
  if (!meaning.caption.empty()) Named(node.Add(RangeNode("Caption", range, meaning.caption)), meta::kCaption.abbrev);
  return node;
}

std::string MinorCodeText(std::uint32_t minor) {
  // Sixteen bytes hold "0x", eight hex digits and the terminator; e.g. 1 gives "1 (0x00000001)".
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(minor));
  return std::to_string(minor) + " (" + hex + ")";
}

void AddServiceContexts(FieldNode& header, ByteView message, const ServiceContextList& list) {
  // The list node spans from the count field to list.end, so trailing padding inside the list
  // stays covered.
  FieldNode node{"Service contexts", Decimal(static_cast<std::uint32_t>(list.contexts.size())),
                 list.countRange.offset, list.end - list.countRange.offset, 0, {}};
  node.Add("Count", Decimal(static_cast<std::uint32_t>(list.contexts.size())), list.countRange.offset,
           list.countRange.length);
  // Tracks where the previous field ended so the alignment between one context's data and the next
  // context's id gets its own node.
  std::size_t previousEnd = list.countRange.offset + list.countRange.length;
  for (std::size_t i = 0; i < list.contexts.size(); ++i) {
    const ServiceContext& context = list.contexts[i];
    AddGap(node, message, previousEnd, context.idRange.offset);
    const std::size_t end = context.data.offset + context.data.length;
    // Each entry spans its 4-byte id, its 4-byte length and its data.
    FieldNode& entry = node.Add("Context " + std::to_string(i + 1),
                                context.id == kCodeSetsContext ? "CodeSets" : "id " + Decimal(context.id),
                                context.idRange.offset, end - context.idRange.offset);
    entry.abbrev = "giop.iiop.sc";
    Named(entry.Add("Context id", Decimal(context.id), context.idRange.offset, 4), "giop.iiop.sc.scid");
    entry.Add("Data length", Decimal(static_cast<std::uint32_t>(context.data.length)),
              context.lengthRange.offset, 4);
    FieldNode& data = entry.Add("Data", HexText(Slice(message, context.data)), context.data.offset,
                                context.data.length);
    // CodeSets: an encapsulation of the byte order octet and the two code sets.
    if (context.id == kCodeSetsContext && context.data.length >= 12) {
      const ByteView bytes = Slice(message, context.data);
      // Only bit 0 of the encapsulation's first octet gives its byte order; the code sets are
      // shown as hex, so that order is reported but not applied.
      const bool encapsulationLittle = (bytes[0] & 1) != 0;
      data.Add("Byte order", encapsulationLittle ? "little-endian" : "big-endian", context.data.offset, 4);
      Named(data.Add("Character code set", HexText(bytes.subspan(4, 4)), context.data.offset + 4, 4), "giop.char_data");
      Named(data.Add("Wide character code set", HexText(bytes.subspan(8, 4)), context.data.offset + 8, 4),
            "giop.wchar_data");
    }
    // Set after the entry so the next iteration measures its gap from this context's data end.
    previousEnd = end;
  }
  // Moved in only once it is complete, because Add may take a copy.
  header.Add(std::move(node));
}

}  // namespace

std::string GiopMessageTypeName(std::uint8_t type) { return NameOf(kMessageTypeNames, type); }
std::string ReplyStatusName(std::uint32_t status) { return NameOf(kReplyStatusNames, status); }
std::string CompletionStatusName(std::uint32_t status) { return NameOf(kCompletionNames, status); }

std::string HexText(ByteView bytes) {
  // Each byte becomes two uppercase digits, with a space between bytes; {0x02, 0xAB} gives "02 AB"
  // and an empty view gives "".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

void MaskBytes(std::span<std::uint8_t> bytes) {
  // Only one trailing zero is kept, as a string terminator: {'a','b',0} becomes "**" plus the
  // zero, and an empty span is left untouched.
  const std::size_t kept = !bytes.empty() && bytes.back() == 0 ? 1 : 0;
  std::fill(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(kept), std::uint8_t{'*'});
}

ByteString MaskedBytes(ByteView bytes) {
  // Works on a copy so the caller's message bytes are not changed.
  ByteString masked(bytes.begin(), bytes.end());
  MaskBytes(masked);
  return masked;
}

void MaskFields(const FieldNode& tree, std::span<std::uint8_t> message) {
  // Bounded by the tree, which the describers build finite.
  if ((tree.flags & kFieldMasked) && tree.children.empty() && tree.offset < message.size()) {
    MaskBytes(message.subspan(tree.offset, std::min(tree.length, message.size() - tree.offset)));
  }
  // Recurses into all children whether or not the parent is masked.
  for (const FieldNode& child : tree.children) MaskFields(child, message);
}

FieldNode DescribeGiopHeader(ByteView message, const GiopHeader& header) {
  // The message must hold at least the GIOP header: the magic is taken with first(4) and the size
  // comparison below subtracts the header size.
  FieldNode node{"GIOP header", "", 0, kGiopHeaderSize, 0, {}};
  node.abbrev = "giop";
  // The magic's four bytes are shown as text, not checked.
  Named(node.Add("Magic", QuotedText(message.first(4)), 0, 4), "giop.magic");
  FieldNode& version = node.Add("Version", std::to_string(header.major) + "." + std::to_string(header.minor),
                                kGiopVersionMajorOffset, 2);
  Named(version.Add("Major", std::to_string(header.major), kGiopVersionMajorOffset, 1), "giop.major_version");
  Named(version.Add("Minor", std::to_string(header.minor), kGiopVersionMajorOffset + 1, 1), "giop.minor_version");
  std::string order = header.littleEndian() ? "little-endian" : "big-endian";
  if (header.moreFragments()) order += ", more fragments follow";
  Named(node.Add("Byte order", order, kGiopFlagsOffset, 1), "giop.flags");
  Named(node.Add("Message type", GiopMessageTypeName(header.messageType), kGiopMessageTypeOffset, 1), "giop.type");
  const std::size_t has = message.size() - kGiopHeaderSize;
  FieldNode& size = Named(node.Add("Message size", std::to_string(header.size) + " bytes after the header",
                                   kGiopSizeOffset, 4),
                          "giop.len");
  // Compares the declared size with the bytes actually after the header: declaring 20 with 16
  // present flags missing, declaring 20 with 24 present flags malformed.
  if (has < header.size) {
    size.value += " (only " + std::to_string(has) + " present)";
    size.flags |= kFieldMissing;
  } else if (has > header.size) {
    size.value += " (" + std::to_string(has) + " present)";
    size.flags |= kFieldMalformed;
  }
  // The header's summary line is built from the same values as its children.
  node.value = GiopMessageTypeName(header.messageType) + ", " + std::to_string(header.major) + "." +
               std::to_string(header.minor) + ", " + (header.littleEndian() ? "little-endian" : "big-endian");
  return node;
}

FieldNode DescribeRequestHeader(ByteView message, const RequestHeader& header, const RequestIdMeaning& meaning) {
  // The node covers everything from the end of the GIOP header up to the body offset that the
  // parser computed.
  FieldNode node{"Request header", header.operationName, kGiopHeaderSize, header.bodyOffset - kGiopHeaderSize, 0,
                 {}};
  AddServiceContexts(node, message, header.serviceContexts);
  // Fields are added in wire order, each after the gap from the previous field's end, so the nodes
  // tile the header without overlap.
  AddGap(node, message, header.serviceContexts.end, header.requestIdRange.offset);
  node.Add(RequestIdNode(message, header.requestIdRange, header.requestId, meaning));
  Named(node.Add(RangeNode("Response expected", header.responseExpectedRange, header.responseExpected ? "yes" : "no")),
        "giop.rsp_expected");
  Named(node.Add(RangeNode("Reserved", header.reservedRange, HexText(Slice(message, header.reservedRange)))),
        "giop.reserved");

  const ByteView key = Slice(message, header.objectKey);
  const std::size_t keyEnd = header.objectKey.offset + header.objectKey.length;
  // The object key node spans its 4-byte length field as well as the key bytes.
  FieldNode& keyNode = node.Add("Object key", key.empty() ? "empty" : QuotedText(key),
                                header.objectKeyLengthRange.offset, keyEnd - header.objectKeyLengthRange.offset);
  Named(keyNode.Add("Length", std::to_string(key.size()), header.objectKeyLengthRange.offset, 4),
        "giop.objektkey_len");
  if (!key.empty()) {
    // One range, read two ways: the binary key is only legible in hex.
    FieldNode& bytes = Named(keyNode.Add("Key", HexText(key), header.objectKey.offset, header.objectKey.length),
                             "giop.objektkey");
    bytes.Add("As text", QuotedText(key), header.objectKey.offset, header.objectKey.length);
  }
  // Measured from the key's end, so padding before the operation's length is shown as alignment.
  AddGap(node, message, keyEnd, header.operationLengthRange.offset);

  const std::size_t operationEnd = header.operation.offset + header.operation.length;
  // The summary is the parsed name, while the "Name" child below shows the raw bytes of the range,
  // terminator included if present.
  FieldNode& operation = node.Add("Operation", QuotedText(BytesOf(header.operationName)),
                                  header.operationLengthRange.offset,
                                  operationEnd - header.operationLengthRange.offset);
  operation.abbrev = "giop.request_op";
  Named(operation.Add("Length", std::to_string(header.operation.length), header.operationLengthRange.offset, 4),
        "giop.request_op_len");
  operation.Add("Name", QuotedText(Slice(message, header.operation)), header.operation.offset,
                header.operation.length);
  AddGap(node, message, operationEnd, header.principalLengthRange.offset);
  // The principal node covers its 4-byte length plus its bytes, with no separate length child.
  node.Add("Requesting principal", header.principal.length == 0 ? "empty" : HexText(Slice(message, header.principal)),
           header.principalLengthRange.offset, 4 + header.principal.length);
  return node;
}

FieldNode DescribeReplyHeader(ByteView message, const ServiceContextList& contexts, const ReplyHeader& header,
                              const RequestIdMeaning& meaning) {
  FieldNode node{"Reply header", ReplyStatusName(header.status), kGiopHeaderSize,
                 header.bodyOffset - kGiopHeaderSize, 0, {}};
  AddServiceContexts(node, message, contexts);
  // The request id and reply status are taken as the last 8 bytes before the body: with bodyOffset
  // 28 the id is bytes 20..23 and the status 24..27.
  const std::size_t idAt = header.bodyOffset - 8;
  AddGap(node, message, contexts.end, idAt);
  node.Add(RequestIdNode(message, {idAt, 4}, header.requestId, meaning));
  Named(node.Add("Reply status", ReplyStatusName(header.status), idAt + 4, 4), "giop.replystatus");
  return node;
}

FieldNode DescribeExceptionBody(const BodyReader& body, std::uint32_t status) {
  // LocationForward is named "Location forward" and reads a type id. System exceptions also read a
  // minor code and completion status. Any other status is treated as a user exception.
  const bool system = status == static_cast<std::uint32_t>(ReplyStatus::SystemException);
  const bool forward = status == static_cast<std::uint32_t>(ReplyStatus::LocationForward);
  FieldNode node = BodyNode(body, forward ? "Location forward" : system ? "System exception" : "User exception",
                            meta::kException.abbrev);
  const std::string_view idAbbrev = forward ? meta::kTypeId.abbrev : meta::kRepositoryId.abbrev;
  const ExceptionBody exception = ReadExceptionBody(body, system);
  const ByteView message = body.message();

  // With no repository id nothing else can be read, so a single missing node covering the whole
  // body is returned.
  if (!exception.repositoryId) {
    Named(node.Add(forward ? "Type id" : "Repository id", "missing: the body is too short for it", body.bodyOffset(),
                   body.size(), kFieldMissing),
          idAbbrev);
    return node;
  }
  node.value = *exception.repositoryId;
  // Alignment between the body start and the id is named with the body layouts' alignment abbrev.
  AddGap(node, message, body.bodyOffset(), exception.repositoryIdRange.offset, meta::kAlignment.abbrev);
  Named(node.Add(forward ? "Type id" : "Repository id", QuotedText(BytesOf(*exception.repositoryId)),
                 exception.repositoryIdRange.offset, exception.repositoryIdRange.length),
        idAbbrev);
  std::size_t end = exception.repositoryIdRange.offset + exception.repositoryIdRange.length;
  if (system) {
    if (exception.minorCode) {
      AddGap(node, message, end, exception.minorCodeRange.offset, meta::kAlignment.abbrev);
      Named(node.Add("Minor code", MinorCodeText(*exception.minorCode), exception.minorCodeRange.offset, 4),
            meta::kMinorCode.abbrev);
    } else {
      // A missing field gets a zero-length node at the position where it would have started.
      node.Add("Minor code", "missing", end, 0, kFieldMissing);
    }
    if (exception.completionStatus) {
      Named(node.Add("Completion status", CompletionStatusName(*exception.completionStatus),
                     exception.completionStatusRange.offset, 4),
            meta::kCompletionStatus.abbrev);
    } else {
      node.Add("Completion status", "missing", exception.end, 0, kFieldMissing);
    }
  } else if (exception.reason) {
    AddGap(node, message, end, exception.reasonRange.offset, meta::kAlignment.abbrev);
    Named(node.Add("Reason", QuotedText(BytesOf(*exception.reason)), exception.reasonRange.offset,
                   exception.reasonRange.length),
          meta::kReason.abbrev);
  }
  end = exception.end;
  // Everything after what was read, up to the message end: for a forward it is the object
  // reference, marked not read; otherwise it is undecoded members, marked left over.
  if (end < message.size()) {
    const LayoutField& rest = forward ? meta::kObjectReference : meta::kMembers;
    Named(node.Add(std::string(rest.name), HexText(message.subspan(end)), end, message.size() - end,
                   forward ? kFieldNotRead : kFieldLeftover),
          rest.abbrev);
  }
  return node;
}

FieldNode NumberField(const BodyReader& body, std::string name, std::size_t offset, std::size_t width) {
  // The offset is body-relative; `at` is the matching message offset for the node.
  const std::size_t at = body.bodyOffset() + offset;
  const NumberRead read = body.Read(offset, width);
  if (read.Missing()) {
    // Nothing to point at: the node sits at the end of the message.
    return FieldNode{std::move(name), "missing: reads as 0", body.bodyOffset() + body.size(), 0, kFieldMissing, {}};
  }
  if (!read.Whole()) {
    // For a cut-short read, the node covers only the bytes present and shows the value the decoder
    // would use, e.g. "cut short (2 of 4 bytes): reads as ...".
    return FieldNode{std::move(name),
                     "cut short (" + std::to_string(read.present) + " of " + std::to_string(width) +
                         " bytes): reads as " + std::to_string(read.value),
                     at, read.present, kFieldMissing, {}};
  }
  return FieldNode{std::move(name), std::to_string(read.value), at, width, 0, {}};
}

std::size_t AddStringField(FieldNode& parent, const BodyReader& body, std::string name, std::size_t offset,
                           bool masked, std::string_view abbrev) {
  FieldNode length = NumberField(body, "Length", offset, 4);
  length.abbrev = abbrev.empty() ? std::string() : std::string(abbrev) + ".length";
  // A length that is missing or cut short takes the string's own name and ends the string; the
  // returned offset is at least the body size, so callers stop reading.
  if (length.flags & kFieldMissing) {
    length.name = std::move(name);
    length.abbrev = abbrev;
    parent.Add(std::move(length));
    return std::max(offset, body.size());
  }
  const std::uint32_t count = body.ULong(offset);
  const std::size_t start = offset + 4;
  // The characters are clipped to the body even when start is past it. A count of 6 with 3 bytes
  // left gives present 3.
  const std::size_t present = std::min<std::size_t>(count, body.size() - std::min(start, body.size()));
  ByteView chars = body.body().subspan(std::min(start, body.size()), present);
  // Terminated needs the full count present and a last byte of zero; an empty string (count 0)
  // therefore counts as not terminated.
  const bool terminated = present == count && !chars.empty() && chars.back() == 0;
  // A secret is shown as its mask, never as the bytes, whatever the message holds.
  const ByteString shown = masked ? MaskedBytes(chars) : ByteString(chars.begin(), chars.end());
  // The summary drops the terminator, while the "Characters" child shows every byte present, e.g.
  // "hello" for the 6 bytes "hello" plus a zero.
  const ByteView text = ByteView(shown).first(terminated ? shown.size() - 1 : shown.size());

  // The node spans the 4-byte length plus the characters present, and carries the masked flag so
  // MaskFields can find it.
  FieldNode node{std::move(name), QuotedText(text), body.bodyOffset() + offset, 4 + present,
                 masked ? unsigned{kFieldMasked} : 0u, {}};
  node.abbrev = abbrev;
  node.Add(std::move(length));
  FieldNode& characters = node.Add("Characters", QuotedText(shown), body.bodyOffset() + start, present,
                                   masked ? unsigned{kFieldMasked} : 0u);
  // Cut short takes priority over a missing terminator. In either case the string still returns
  // start + present.
  if (present < count) {
    node.value += " (cut short: " + std::to_string(present) + " of " + std::to_string(count) + " bytes)";
    node.flags |= kFieldMissing;
    characters.flags |= kFieldMissing;
  } else if (!terminated) {
    node.value += " (no terminating zero)";
    node.flags |= kFieldMalformed;
  }
  parent.Add(std::move(node));
  // The next field's body offset, with no alignment applied; callers align it themselves.
  return start + present;
}

FieldNode* AddSpan(FieldNode& parent, const BodyReader& body, std::string name, std::size_t from, std::size_t to,
                   unsigned flags) {
  // Only `to` is clipped, so a `from` at or past the body end yields no node.
  to = std::min(to, body.size());
  if (from >= to) return nullptr;
  return &parent.Add(std::move(name), HexText(body.body().subspan(from, to - from)), body.bodyOffset() + from,
                     to - from, flags);
}

FieldNode& AddLastULongField(FieldNode& parent, const BodyReader& body, std::string name) {
  const std::size_t size = body.size();
  const NumberRead read = body.ReadLastULong();
  // A body shorter than 4 bytes gets one missing node covering it all, with no "Not read" span.
  if (!read.Whole()) {
    return parent.Add(std::move(name),
                      read.Missing() ? "missing: reads as 0"
                                     : "cut short (" + std::to_string(read.present) + " of 4 bytes): reads as " +
                                           std::to_string(read.value),
                      body.bodyOffset(), size, kFieldMissing);
  }
  // For a 10-byte body, bytes 0..5 are marked not read and the value covers bytes 6..9.
  if (FieldNode* skipped = AddSpan(parent, body, "Not read", 0, size - 4, kFieldNotRead)) {
    skipped->abbrev = meta::kNotRead.abbrev;
  }
  return parent.Add(std::move(name), std::to_string(read.value), body.bodyOffset() + size - 4, 4);
}

void AddLeftover(FieldNode& parent, const BodyReader& body, std::size_t end) {
  // Nothing is added when `end` is at or past the body end.
  if (FieldNode* left = AddSpan(parent, body, "Left over", end, body.size(), kFieldLeftover)) {
    left->abbrev = meta::kLeftOver.abbrev;
  }
}

void PlaceGroup(FieldNode& group, const BodyReader& body, std::size_t at, std::size_t size) {
  // With a 10-byte body: at 8 and size 4 covers body bytes 8..9; at 12 sits at the body end with
  // length 0.
  const std::size_t start = std::min(at, body.size());
  group.offset = body.bodyOffset() + start;
  group.length = std::min(size, body.size() - start);
}

FieldNode BodyNode(const BodyReader& body, std::string name, std::string_view abbrev) {
  // Spans the body from its offset to its end; its value shows the size, e.g. "12 bytes".
  FieldNode node{std::move(name), std::to_string(body.size()) + " bytes", body.bodyOffset(), body.size(), 0, {}};
  node.abbrev = abbrev;
  return node;
}

}  // namespace vorlane
