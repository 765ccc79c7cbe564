/*
 * Parses a Request header back into ranges of offsets from the message start, so that a viewer can
 * point at each field's bytes. The service context list is read first, and its end is where a
 * second cursor carries on through the rest of the header. Any read that runs past the end of the
 * message makes the parse return nullopt.
 */
#include "giop_request_header.h"

#include "cdr_cursor.h"
#include "giop_header.h"
#include "request_id_text.h"

namespace vorlane {

namespace {

// Reads a ulong, remembering where it stood.
std::optional<std::uint32_t> ULongAt(CdrCursor& cursor, MessageRange& range) {
  const std::optional<std::uint32_t> value = cursor.ULong();
  // The range is taken from the cursor's offset after the read, so any alignment bytes skipped
  // before the number stay outside it.
  if (value) range = {cursor.offset() - 4, 4};
  return value;
}

// A CDR sequence of octets or a string: its length, then that many bytes.
bool OctetsAt(CdrCursor& cursor, MessageRange& lengthRange, MessageRange& bytes) {
  const std::optional<std::uint32_t> length = ULongAt(cursor, lengthRange);
  if (!length) return false;
  const std::size_t start = cursor.offset();
  // The length is checked only against the message: for example, length 20 with 12 bytes left
  // makes Skip fail.
  if (!cursor.Skip(*length)) return false;
  bytes = {start, *length};
  return true;
}

}  // namespace

std::optional<ServiceContextList> ReadServiceContexts(ByteView message, bool littleEndian) {
  if (message.size() < kGiopHeaderSize) return std::nullopt;
  CdrCursor cursor(message, kGiopHeaderSize, littleEndian);
  ServiceContextList list;
  const std::optional<std::uint32_t> count = ULongAt(cursor, list.countRange);
  if (!count) return std::nullopt;
  // Each context takes at least 8 bytes, so a lying count runs out of
  // message long before it runs out of loop.
  for (std::uint32_t i = 0; i < *count; ++i) {
    ServiceContext context;
    const std::optional<std::uint32_t> id = ULongAt(cursor, context.idRange);
    if (!id || !OctetsAt(cursor, context.lengthRange, context.data)) return std::nullopt;
    context.id = *id;
    list.contexts.push_back(context);
  }
  list.end = cursor.offset();
  return list;
}

std::optional<RequestHeader> ParseRequestHeader(ByteView message, bool littleEndian) {
  std::optional<ServiceContextList> contexts = ReadServiceContexts(message, littleEndian);
  if (!contexts) return std::nullopt;
  RequestHeader header;
  header.serviceContexts = std::move(*contexts);
  // The new cursor starts from an offset counted from the message start, so alignment stays
  // relative to the message start.
  CdrCursor cursor(message, header.serviceContexts.end, littleEndian);

  const std::optional<std::uint32_t> id = ULongAt(cursor, header.requestIdRange);
  if (!id) return std::nullopt;
  header.requestId = RequestIdOfNumber(*id);
  const std::optional<std::uint8_t> response = cursor.Octet();
  if (!response) return std::nullopt;
  header.responseExpected = *response != 0;
  header.responseExpectedRange = {cursor.offset() - 1, 1};
  // The three reserved octets are stepped over by position, and their values are not kept.
  header.reservedRange = {cursor.offset(), 3};
  if (!cursor.Skip(3)) return std::nullopt;
  if (!OctetsAt(cursor, header.objectKeyLengthRange, header.objectKey)) return std::nullopt;
  if (!OctetsAt(cursor, header.operationLengthRange, header.operation)) return std::nullopt;
  ByteView name = message.subspan(header.operation.offset, header.operation.length);
  // Only one trailing zero is dropped, so "get\0" becomes "get", and an operation of length 0
  // gives an empty name.
  if (!name.empty() && name.back() == 0) name = name.first(name.size() - 1);
  header.operationName.assign(name.begin(), name.end());
  if (!OctetsAt(cursor, header.principalLengthRange, header.principal)) return std::nullopt;
  header.bodyOffset = cursor.offset();
  return header;
}

}  // namespace vorlane
