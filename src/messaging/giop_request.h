// GIOP 1.1 Request framing, big-endian CDR, byte for byte.
#pragma once

#include "bytes.h"

namespace vorlane {

using RequestId = std::array<std::uint8_t, 4>;

// The device's control object and the key the output service query uses.
inline constexpr std::string_view kDeviceControlKey = "DUV/DeviceControl:1.0";
inline constexpr std::array<std::uint8_t, 12> BinaryObjectKey = {
    0x6A, 0x8F, 0x64, 0xE8, 0x47, 0x84, 0x40, 0x26, 0x32, 0x21, 0x35, 0x75};

ByteString DeviceControlKey();
ByteString BinaryObjectKeyBytes();

// Header, service context list (one CodeSets context or none), request id,
// response expected, reserved bytes (00 00 0C for BinaryObjectKey), object
// key (text keys get three zero bytes after them), operation (the caller
// includes the terminating zero) and its padding, empty principal, body.
ByteString BuildGiopRequest(const RequestId& requestId, ByteView objectKey,
                            ByteView operation, ByteView arguments,
                            ByteView operationPadding, bool withCodeSets);

}  // namespace vorlane
