// Reads CDR from a whole GIOP message with omniORB's own stream: numbers in
// the message's byte order, aligned from the message start. Every read past
// the end or of a malformed string throws CORBA::MARSHAL.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorlane::sim {

class CdrReader {
 public:
  // Reads `message` from `offset` on.
  CdrReader(const std::vector<std::uint8_t>& message, bool littleEndian, std::size_t offset)
      : storage_((message.size() + 7) / 8 + 1),
        stream_(Copy(storage_, message), message.size()) {
    stream_.setByteSwapFlag(littleEndian);
    start_ = stream_.currentInputPtr();
    if (offset > message.size()) throw CORBA::MARSHAL();
    if (offset > 0) stream_.skipInput(static_cast<CORBA::ULong>(offset));
  }
  CdrReader(const CdrReader&) = delete;
  CdrReader& operator=(const CdrReader&) = delete;

  std::uint32_t ULong() { return stream_.unmarshalULong(); }
  std::uint16_t UShort() { return stream_.unmarshalUShort(); }
  std::uint8_t Octet() { return stream_.unmarshalOctet(); }
  // A string: its length (counting the terminating zero), the characters.
  // Read as octets, since omniORB's own string reader loses its buffer
  // when it refuses a string without the zero.
  std::string String() {
    std::string text = OctetSequence();
    if (text.empty() || text.back() != '\0') throw CORBA::MARSHAL();
    text.pop_back();
    return text;
  }
  // A sequence<octet>: its length, then the bytes.
  std::string OctetSequence() {
    const CORBA::ULong length = ULong();
    if (!stream_.checkInputOverrun(1, length)) throw CORBA::MARSHAL();
    std::string bytes(length, '\0');
    if (length > 0) stream_.get_octet_array(reinterpret_cast<CORBA::Octet*>(bytes.data()), static_cast<int>(length));
    return bytes;
  }
  void Align(omni::alignment_t alignment) { stream_.alignInput(alignment); }
  std::size_t Offset() const { return stream_.currentInputPtr() - start_; }
  // Whether `count` items of `size` bytes remain.
  bool Holds(std::uint32_t size, std::uint32_t count) { return stream_.checkInputOverrun(size, count); }
  cdrStream& stream() { return stream_; }

 private:
  static void* Copy(std::vector<std::uint64_t>& storage, const std::vector<std::uint8_t>& message) {
    if (!message.empty()) std::memcpy(storage.data(), message.data(), message.size());
    return storage.data();
  }
  std::vector<std::uint64_t> storage_;  // 8-aligned, as the stream aligns from its start
  cdrMemoryStream stream_;
  CORBA::ULong start_ = 0;
};

}  // namespace vorlane::sim
