#include "giop_reply.h"

#include <algorithm>
#include <string_view>

namespace vorlane {

namespace {

// Sequential CDR reader over a whole message: offsets count from the
// message start, which is what GIOP 1.1 aligns to.
class CdrCursor {
 public:
  // A start beyond the end leaves nothing to read.
  CdrCursor(ByteView message, std::size_t offset, bool littleEndian)
      : message_(offset <= message.size() ? message : ByteView{}),
        offset_(offset <= message.size() ? offset : 0),
        littleEndian_(littleEndian) {}

  std::optional<std::uint32_t> ULong() {
    if (!Align(4) || message_.size() - offset_ < 4) return std::nullopt;
    const std::uint32_t value = ReadNumber(message_.subspan(offset_, 4), littleEndian_);
    offset_ += 4;
    return value;
  }

  // Steps over `count` octets; false when fewer remain.
  bool Skip(std::uint32_t count) {
    if (message_.size() - offset_ < count) return false;
    offset_ += count;
    return true;
  }

  std::optional<ByteView> Octets(std::uint32_t count) {
    const std::size_t at = offset_;
    if (!Skip(count)) return std::nullopt;
    return message_.subspan(at, count);
  }

  std::size_t offset() const { return offset_; }

 private:
  bool Align(std::size_t boundary) {
    const std::size_t aligned = (offset_ + boundary - 1) / boundary * boundary;
    if (aligned > message_.size()) return false;
    offset_ = aligned;
    return true;
  }

  ByteView message_;
  std::size_t offset_;
  bool littleEndian_;
};

}  // namespace

std::optional<ReplyHeader> ParseReplyHeader(ByteView message, bool littleEndian) {
  if (message.size() < kGiopHeaderSize) return std::nullopt;
  CdrCursor cursor(message, kGiopHeaderSize, littleEndian);
  const std::optional<std::uint32_t> contexts = cursor.ULong();
  if (!contexts) return std::nullopt;
  // Each context takes at least 8 bytes, so a lying count runs out of
  // message long before it runs out of loop.
  for (std::uint32_t i = 0; i < *contexts; ++i) {
    const std::optional<std::uint32_t> id = cursor.ULong();
    const std::optional<std::uint32_t> length = id ? cursor.ULong() : std::nullopt;
    if (!length || !cursor.Skip(*length)) return std::nullopt;
  }
  const std::optional<std::uint32_t> id = cursor.ULong();
  const std::optional<std::uint32_t> status = id ? cursor.ULong() : std::nullopt;
  if (!status) return std::nullopt;

  ReplyHeader header;
  header.requestId = {static_cast<std::uint8_t>(*id >> 24), static_cast<std::uint8_t>(*id >> 16),
                      static_cast<std::uint8_t>(*id >> 8), static_cast<std::uint8_t>(*id)};
  header.status = *status;
  header.bodyOffset = cursor.offset();
  return header;
}

ExceptionBody ReadExceptionBody(const BodyReader& body, bool systemException) {
  ExceptionBody result;
  // Same walk as the header, on the message, so alignment stays relative to
  // the message start wherever the body begins.
  CdrCursor cursor(body.message(), body.bodyOffset(), body.littleEndian());

  const std::optional<std::uint32_t> length = cursor.ULong();
  const std::optional<ByteView> text = length ? cursor.Octets(*length) : std::nullopt;
  if (!text) return result;
  // The length counts the terminating zero; a malformed string may lack it.
  ByteView chars = *text;
  if (!chars.empty() && chars.back() == 0) chars = chars.first(chars.size() - 1);
  result.repositoryId = std::string(chars.begin(), chars.end());

  if (systemException) {
    result.minorCode = cursor.ULong();
    if (result.minorCode) result.completionStatus = cursor.ULong();
  } else {
    // A number member would read as a length that rarely ends on a zero
    // byte with no other zero before it; such bytes are no reason.
    const std::optional<std::uint32_t> reasonLength = cursor.ULong();
    const std::optional<ByteView> reason = reasonLength ? cursor.Octets(*reasonLength) : std::nullopt;
    if (reason && !reason->empty() && reason->back() == 0 &&
        std::find(reason->begin(), reason->end() - 1, std::uint8_t{0}) == reason->end() - 1) {
      result.reason = std::string(reason->begin(), reason->end() - 1);
    }
  }
  return result;
}

}  // namespace vorlane
