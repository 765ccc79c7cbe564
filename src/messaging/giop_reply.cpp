#include "giop_reply.h"

#include <algorithm>
#include <string_view>

#include "cdr_cursor.h"
#include "request_id_text.h"

namespace vorlane {

namespace {

// The Reply header up to and including the request id: the service context
// list, then the id. The cursor is left after the id; nullopt when either
// runs past the end of the message.
std::optional<std::uint32_t> WalkToRequestId(CdrCursor& cursor) {
  const std::optional<std::uint32_t> contexts = cursor.ULong();
  if (!contexts) return std::nullopt;
  // Each context takes at least 8 bytes, so a lying count runs out of
  // message long before it runs out of loop.
  for (std::uint32_t i = 0; i < *contexts; ++i) {
    const std::optional<std::uint32_t> id = cursor.ULong();
    const std::optional<std::uint32_t> length = id ? cursor.ULong() : std::nullopt;
    if (!length || !cursor.Skip(*length)) return std::nullopt;
  }
  return cursor.ULong();
}

}  // namespace

std::optional<ReplyHeader> ParseReplyHeader(ByteView message, bool littleEndian) {
  if (message.size() < kGiopHeaderSize) return std::nullopt;
  CdrCursor cursor(message, kGiopHeaderSize, littleEndian);
  const std::optional<std::uint32_t> id = WalkToRequestId(cursor);
  const std::optional<std::uint32_t> status = id ? cursor.ULong() : std::nullopt;
  if (!status) return std::nullopt;

  ReplyHeader header;
  header.requestId = RequestIdOfNumber(*id);
  header.status = *status;
  header.bodyOffset = cursor.offset();
  return header;
}

std::optional<RequestId> ReadReplyRequestId(ByteView message, bool littleEndian) {
  if (message.size() < kGiopHeaderSize) return std::nullopt;
  CdrCursor cursor(message, kGiopHeaderSize, littleEndian);
  const std::optional<std::uint32_t> id = WalkToRequestId(cursor);
  if (!id) return std::nullopt;
  return RequestIdOfNumber(*id);
}

ExceptionBody ReadExceptionBody(const BodyReader& body, bool systemException) {
  ExceptionBody result;
  // Same walk as the header, on the message, so alignment stays relative to
  // the message start wherever the body begins.
  CdrCursor cursor(body.message(), body.bodyOffset(), body.littleEndian());
  result.end = cursor.offset();

  // A string as CDR writes it: its length (counting the terminating zero),
  // the characters. The range covers both; nullopt when it does not fit.
  auto readString = [&cursor](MessageRange& range) -> std::optional<ByteView> {
    const std::optional<std::uint32_t> length = cursor.ULong();
    if (!length) return std::nullopt;
    const std::size_t start = cursor.offset() - 4;
    const std::optional<ByteView> text = cursor.Octets(*length);
    if (!text) return std::nullopt;
    range = {start, cursor.offset() - start};
    return text;
  };

  const std::optional<ByteView> text = readString(result.repositoryIdRange);
  if (!text) return result;
  result.end = cursor.offset();
  // The length counts the terminating zero; a malformed string may lack it.
  ByteView chars = *text;
  if (!chars.empty() && chars.back() == 0) chars = chars.first(chars.size() - 1);
  result.repositoryId = std::string(chars.begin(), chars.end());

  if (systemException) {
    result.minorCode = cursor.ULong();
    if (result.minorCode) {
      result.minorCodeRange = {cursor.offset() - 4, 4};
      result.end = cursor.offset();
      result.completionStatus = cursor.ULong();
      if (result.completionStatus) {
        result.completionStatusRange = {cursor.offset() - 4, 4};
        result.end = cursor.offset();
      }
    }
    return result;
  }

  // A number member would read as a length that rarely ends on a zero
  // byte with no other zero before it; such bytes are no reason. A small
  // number (1, say) reads as a string of zero bytes or blanks: a reason
  // needs at least one character to show.
  MessageRange range;
  const std::optional<ByteView> reason = readString(range);
  const auto visible = [](std::uint8_t byte) { return (byte > 0x20 && byte < 0x7F) || byte > 0xA0; };
  if (reason && !reason->empty() && reason->back() == 0 &&
      std::find(reason->begin(), reason->end() - 1, std::uint8_t{0}) == reason->end() - 1 &&
      std::any_of(reason->begin(), reason->end() - 1, visible)) {
    result.reason = std::string(reason->begin(), reason->end() - 1);
    result.reasonRange = range;
    result.end = range.offset + range.length;
  }
  return result;
}

}  // namespace vorlane
