// Builds the GIOP messages a device (or something pretending to be one)
// sends, for the reply tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/bytes.h"
#include "messaging/giop_request.h"

namespace reply_test {

using vorlane::ByteString;

// CDR writer with 4-byte alignment counted from the message start.
class Cdr {
 public:
  explicit Cdr(bool littleEndian) : littleEndian_(littleEndian) {}

  Cdr& ULong(std::uint32_t v) {
    Align();
    for (int i = 0; i < 4; ++i) {
      const int shift = littleEndian_ ? 8 * i : 8 * (3 - i);
      bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
  }
  Cdr& Octets(const ByteString& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Cdr& String(std::string_view s) {
    ULong(static_cast<std::uint32_t>(s.size() + 1));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return *this;
  }
  Cdr& Align() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  const ByteString& bytes() const { return bytes_; }

 private:
  bool littleEndian_;
  ByteString bytes_;
};

struct Message {
  std::uint8_t type = 1;  // Reply
  std::uint8_t major = 1;
  std::uint8_t minor = 1;
  bool littleEndian = false;
  std::uint8_t extraFlags = 0;  // e.g. 0x02, more fragments
};

// Header (size from the payload) then the payload, which the caller wrote
// with a Cdr that started at message offset 0 and skipped 12 bytes.
inline ByteString Frame(const Message& m, const ByteString& payload) {
  Cdr header(m.littleEndian);
  header.Octets(vorlane::BytesOf("GIOP"))
      .Octets({m.major, m.minor, static_cast<std::uint8_t>((m.littleEndian ? 1 : 0) | m.extraFlags),
               m.type})
      .ULong(static_cast<std::uint32_t>(payload.size()));
  ByteString out = header.bytes();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A Cdr positioned after the 12-byte header, for building a payload.
inline Cdr Payload(bool littleEndian) {
  Cdr cdr(littleEndian);
  cdr.Octets(ByteString(12, 0));
  return cdr;
}

inline ByteString PayloadOf(const Cdr& cdr) { return ByteString(cdr.bytes().begin() + 12, cdr.bytes().end()); }

struct Reply {
  vorlane::RequestId id{};
  std::uint32_t status = 0;
  ByteString body;  // raw bytes after the reply status
  std::vector<std::pair<std::uint32_t, ByteString>> contexts;
  Message header;
};

inline std::uint32_t IdNumber(const vorlane::RequestId& id) {
  return std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3];
}

inline ByteString MakeReply(const Reply& r) {
  Cdr cdr = Payload(r.header.littleEndian);
  cdr.ULong(static_cast<std::uint32_t>(r.contexts.size()));
  for (const auto& [id, data] : r.contexts) {
    cdr.ULong(id).ULong(static_cast<std::uint32_t>(data.size())).Octets(data);
  }
  cdr.ULong(IdNumber(r.id)).ULong(r.status).Octets(r.body);
  return Frame(r.header, PayloadOf(cdr));
}

// A NO_EXCEPTION reply, big-endian, no service contexts.
inline ByteString SimpleReply(const vorlane::RequestId& id, const ByteString& body = {}) {
  Reply r;
  r.id = id;
  r.body = body;
  return MakeReply(r);
}

inline ByteString Concat(std::initializer_list<ByteString> parts) {
  ByteString out;
  for (const ByteString& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace reply_test
