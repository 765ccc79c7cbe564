/*
 * Builds a whole GIOP 1.1 Request byte by byte, always big-endian with flags 0, and returns the
 * two object keys as byte strings.
 */
#include "giop_request.h"

#include <algorithm>

#include "giop_header.h"

namespace vorlane {

ByteString DeviceControlKey() { return BytesOf(kDeviceControlKey); }

ByteString BinaryObjectKeyBytes() { return ByteString(BinaryObjectKey.begin(), BinaryObjectKey.end()); }

ByteString BuildGiopRequest(const RequestId& requestId, ByteView objectKey, ByteView operation,
                            ByteView arguments, ByteView operationPadding, bool withCodeSets) {
  // A key equal byte for byte to BinaryObjectKey sets the last reserved byte to 0x0C and gets no
  // trailing zeros; any other key is treated as text.
  const bool binaryKey = std::ranges::equal(objectKey, BinaryObjectKey);

  // Version 1.1, big-endian, a Request; the size field is written last.
  ByteString message = BytesOf(kGiopMagic);
  message.insert(message.end(), {0x01, 0x01, 0x00, static_cast<std::uint8_t>(GiopMessageType::Request)});
  // Pads the header out to 12 bytes, leaving the size field zero until WriteGiopSize fills it in.
  message.resize(kGiopHeaderSize, 0x00);
  if (withCodeSets) {
    // One CodeSets context: ISO 8859-1 for char, UTF-16 for wchar.
    static constexpr std::uint8_t kCodeSets[] = {
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0x09};
    Append(message, kCodeSets);
  } else {
    AppendULong(message, 0);
  }
  Append(message, requestId);
  message.push_back(0x01);  // response expected
  message.push_back(0x00);
  message.push_back(0x00);
  message.push_back(binaryKey ? 0x0C : 0x00);
  AppendULong(message, static_cast<std::uint32_t>(objectKey.size()));
  if (!objectKey.empty()) {
    Append(message, objectKey);
    // Only text keys get three zero bytes after them; an empty key gets neither bytes nor padding.
    if (!binaryKey) message.insert(message.end(), 3, 0x00);
  }
  AppendULong(message, static_cast<std::uint32_t>(operation.size()));
  Append(message, operation);
  Append(message, operationPadding);
  AppendULong(message, 0);  // requesting principal
  Append(message, arguments);

  // This comes last because the size counts every byte appended after the header.
  WriteGiopSize(message);
  return message;
}

}  // namespace vorlane
