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
    NotGiop,    // bytes at a message boundary that are not "GIOP": dropped
                // together with everything buffered behind them
    Oversized,  // a header whose size field exceeds the cap: dropped
                // together with everything buffered behind it
  };
  Kind kind = Kind::Message;
  ByteString bytes;
  std::uint32_t announcedSize = 0;  // Oversized only: the size field's value
};

class ReplyAssembler {
 public:
  void Append(ByteView data);

  // The next whole message or discard, removed from the buffer. nullopt
  // while the buffer is empty or holds only the start of a message (a
  // prefix of "GIOP", an incomplete header, or an incomplete body).
  std::optional<AssembledItem> Next();

  // What is buffered and not yet handed out: after Next() returned nullopt,
  // the part of the pending message that has arrived.
  ByteView Pending() const;

  // Empties the buffer and returns what it held.
  ByteString TakeAll();

 private:
  ByteString buffer_;
  std::size_t head_ = 0;  // first byte not yet handed out
};

}  // namespace vorlane
