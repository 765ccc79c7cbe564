#include "reply_assembler.h"

#include <algorithm>
#include <string_view>

namespace vorlane {

namespace {

// After a burst, give back memory beyond what one capped message needs.
constexpr std::size_t kKeepCapacity = 2 * (kGiopHeaderSize + kMaxGiopMessageSize);

}  // namespace

void ReplyAssembler::Append(ByteView data) {
  if (head_ > 0) {
    // Handed-out bytes go now, so a long run of merged replies costs one
    // move per read rather than one per message.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
}

std::optional<AssembledItem> ReplyAssembler::Next() {
  const std::size_t available = buffer_.size() - head_;
  if (available == 0) return std::nullopt;
  const std::uint8_t* start = buffer_.data() + head_;

  const std::size_t magicBytes = std::min(available, kGiopMagic.size());
  if (!std::equal(start, start + magicBytes, kGiopMagic.begin())) {
    return AssembledItem{AssembledItem::Kind::NotGiop, TakeAll(), 0};
  }
  if (available < kGiopHeaderSize) return std::nullopt;

  const std::uint32_t size = ReadGiopHeader(ByteView(start, kGiopHeaderSize))->size;
  if (size > kMaxGiopMessageSize) {
    return AssembledItem{AssembledItem::Kind::Oversized, TakeAll(), size};
  }
  const std::size_t total = kGiopHeaderSize + size;
  if (available < total) return std::nullopt;

  AssembledItem item{AssembledItem::Kind::Message, ByteString(start, start + total), 0};
  head_ += total;
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
    if (buffer_.capacity() > kKeepCapacity) buffer_.shrink_to_fit();
  }
  return item;
}

ByteView ReplyAssembler::Pending() const {
  return ByteView(buffer_).subspan(head_);
}

ByteString ReplyAssembler::TakeAll() {
  ByteString rest(buffer_.begin() + static_cast<std::ptrdiff_t>(head_), buffer_.end());
  buffer_.clear();
  head_ = 0;
  if (buffer_.capacity() > kKeepCapacity) buffer_.shrink_to_fit();
  return rest;
}

}  // namespace vorlane
