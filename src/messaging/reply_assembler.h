// Cuts the byte stream the device sends into whole GIOP messages, whatever
// pieces the socket happens to deliver it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "giop_header.h"

namespace vorlane {

// Largest message size field the console accepts (bytes after the header).
// Real replies are a few hundred bytes; the cap keeps memory bounded when
// the peer announces something absurd.
inline constexpr std::uint32_t kMaxGiopMessageSize = 256 * 1024;

// One step of the stream, taken out of the assembler's buffer.
struct AssembledItem {
  enum class Kind {
    Message,    // a whole GIOP message: header plus the size field's bytes
    NotGiop,    // bytes at a message boundary that cannot start a GIOP
                // header: dropped up to the next "GIOP"
    Oversized,  // a header whose size field exceeds the cap: its bytes are
                // dropped up to the next "GIOP" after its magic
  };
  Kind kind = Kind::Message;
  ByteString bytes;
  std::uint32_t announcedSize = 0;  // Oversized only: the size field's value
};

// Whether the bytes at a message boundary can start a GIOP header: the
// magic, major version 1 and a message type GIOP knows (0 to 7), as far as
// the bytes reach. Fewer than kGiopHeaderSize bytes that agree so far are
// plausible: the rest decides.
bool PlausibleGiopStart(ByteView bytes);

class ReplyAssembler {
 public:
  void Append(ByteView data);

  // The next whole message or discard, removed from the buffer. nullopt
  // while the buffer is empty or holds only the start of a message (a
  // prefix of "GIOP", an incomplete header, or an incomplete body).
  //
  // Bytes that cannot start a header are dropped only up to the next
  // occurrence of "GIOP" (a prefix of it at the very end is kept), so a
  // stray byte or a cut header never takes the next message with it.
  std::optional<AssembledItem> Next();

  // What is buffered and not yet handed out: after Next() returned nullopt,
  // the part of the pending message that has arrived. Valid until the next
  // call of a non-const member.
  ByteView Pending() const;
  std::size_t Buffered() const { return buffer_.size() - head_; }

  // Empties the buffer and returns what it held.
  ByteString TakeAll();

 private:
  // Hands out the first `count` buffered bytes as a discard of this kind.
  AssembledItem Drop(AssembledItem::Kind kind, std::size_t count, std::uint32_t announced = 0);
  void ReleaseIfEmpty();

  ByteString buffer_;
  std::size_t head_ = 0;  // first byte not yet handed out
};

}  // namespace vorlane
