// The decoded view of a message: what the traffic inspector shows, read the
// way the console itself reads it. The GIOP parts come from messaging's
// describe layer; each body is described by walking the layout its
// operation's row names, the same layout its unit encodes or decodes with.
#pragma once

#include <cstdint>
#include <span>

#include "messaging/bytes.h"
#include "messaging/field_tree.h"

namespace vorlane {

// The whole message: GIOP header, Request or Reply header, then the body
// field by field (an exception body for a reply that is not NO_EXCEPTION).
// Fields the message is too short for and bytes left over are marked.
// A field its layout marks secret (the logon password) shows masked, as
// MaskSecrets leaves its bytes.
FieldNode DescribeMessage(ByteView message);

// Masks, in place, the bytes of every secret field of the message, read as
// DescribeMessage reads it (a '*' for each byte, lengths kept; a message
// already masked stays as it is). The traffic log applies it to everything
// it keeps, so every view of every source (the live session, the console's
// captures, anyone else's) shows the same masked bytes.
void MaskSecrets(std::span<std::uint8_t> message);
// The same, with the reading the caller has already made of these bytes
// (ReadMessage over an identical copy): a log that reads every message
// once reads it once.
struct MessageReading;
void MaskSecrets(std::span<std::uint8_t> message, const MessageReading& reading);
ByteString MaskedMessage(ByteView message);

}  // namespace vorlane
