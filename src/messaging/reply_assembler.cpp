#include "reply_assembler.h"

#include <algorithm>
#include <string_view>

namespace vorlane {

namespace {

// After a burst, give back memory beyond what one capped message needs.
constexpr std::size_t kKeepCapacity = 2 * (kGiopHeaderSize + kMaxGiopMessageSize);

// Bytes to drop from the front of `bytes` so that what is left starts at
// the next "GIOP" after the first byte, or is the longest tail that could
// still grow into one. Always at least 1.
std::size_t DropLength(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t next = text.find(kGiopMagic, 1);
  if (next != std::string_view::npos) return next;
  for (std::size_t keep = std::min(kGiopMagic.size() - 1, bytes.size() - 1); keep > 0; --keep) {
    if (text.substr(text.size() - keep) == kGiopMagic.substr(0, keep)) return bytes.size() - keep;
  }
  return bytes.size();
}

}  // namespace

bool PlausibleGiopStart(ByteView bytes) {
  const std::size_t magicBytes = std::min(bytes.size(), kGiopMagic.size());
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(magicBytes), kGiopMagic.begin())) {
    return false;
  }
  if (bytes.size() > kGiopVersionMajorOffset && bytes[kGiopVersionMajorOffset] != 1) return false;
  if (bytes.size() > kGiopMessageTypeOffset && bytes[kGiopMessageTypeOffset] > kGiopLastMessageType) return false;
  return true;
}

void ReplyAssembler::Append(ByteView data) {
  // Handed-out bytes are moved away only once they outweigh what is left,
  // so a long run of small messages costs each byte a bounded number of
  // moves, however the reads fall.
  if (head_ > 0 && head_ >= buffer_.size() - head_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
}

std::optional<AssembledItem> ReplyAssembler::Next() {
  const std::size_t available = Buffered();
  if (available == 0) return std::nullopt;
  const ByteView rest = Pending();

  if (!PlausibleGiopStart(rest.first(std::min(available, kGiopHeaderSize)))) {
    return Drop(AssembledItem::Kind::NotGiop, DropLength(rest));
  }
  if (available < kGiopHeaderSize) return std::nullopt;

  const std::uint32_t size = ReadGiopHeader(rest.first(kGiopHeaderSize))->size;
  if (size > kMaxGiopMessageSize) return Drop(AssembledItem::Kind::Oversized, DropLength(rest), size);
  const std::size_t total = kGiopHeaderSize + size;
  if (available < total) return std::nullopt;

  AssembledItem item{AssembledItem::Kind::Message, ByteString(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(total)), 0};
  head_ += total;
  ReleaseIfEmpty();
  return item;
}

AssembledItem ReplyAssembler::Drop(AssembledItem::Kind kind, std::size_t count, std::uint32_t announced) {
  const ByteView rest = Pending();
  AssembledItem item{kind, ByteString(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count)), announced};
  head_ += count;
  ReleaseIfEmpty();
  return item;
}

void ReplyAssembler::ReleaseIfEmpty() {
  if (head_ != buffer_.size()) return;
  buffer_.clear();
  head_ = 0;
  if (buffer_.capacity() > kKeepCapacity) buffer_.shrink_to_fit();
}

ByteView ReplyAssembler::Pending() const {
  return ByteView(buffer_).subspan(head_);
}

ByteString ReplyAssembler::TakeAll() {
  ByteString rest(buffer_.begin() + static_cast<std::ptrdiff_t>(head_), buffer_.end());
  head_ = buffer_.size();
  ReleaseIfEmpty();
  return rest;
}

}  // namespace vorlane
