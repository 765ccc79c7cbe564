// The parts of a message description that belong to GIOP rather than to an
// operation: the message header, the Request and Reply headers, exception
// bodies, and the helpers the operations' describers read their bodies
// with. Everything is read through the readers the console itself uses
// (ReadGiopHeader, ParseRequestHeader, ParseReplyHeader, ReadExceptionBody,
// BodyReader), so the description shows what the console reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "body_reader.h"
#include "bytes.h"
#include "field_tree.h"
#include "giop_header.h"
#include "giop_reply.h"
#include "giop_request_header.h"
#include "text.h"  // QuotedText: device text as every surface shows it

namespace vorlane {

// "Request", "Reply", ... or "unknown (9)".
std::string GiopMessageTypeName(std::uint8_t type);
// "NO_EXCEPTION", "USER_EXCEPTION", ... or "unknown (9)".
std::string ReplyStatusName(std::uint32_t status);
// "COMPLETED_YES", ... or "unknown (9)".
std::string CompletionStatusName(std::uint32_t status);
// "02 00 00 01"
std::string HexText(ByteView bytes);

// How a secret's bytes are shown wherever they are shown: a '*' for each
// byte, lengths kept; a zero byte at the end (a string's terminator) stays.
void MaskBytes(std::span<std::uint8_t> bytes);
ByteString MaskedBytes(ByteView bytes);
// Masks, in `message`, the bytes of every field of `tree` (its description)
// that is marked kFieldMasked and has no fields of its own.
void MaskFields(const FieldNode& tree, std::span<std::uint8_t> message);

FieldNode DescribeGiopHeader(ByteView message, const GiopHeader& header);
// What the console makes of a request id: the operation it names and its
// caption (empty when no row has the id: no caption node), shown under the
// header's request id with the filter names the dissector gives them.
struct RequestIdMeaning {
  std::string operation;
  std::string caption;
};

// The headers' nodes carry Wireshark's GIOP filter names (giop.request_id
// ...); the request id's node is the console's reading (vorlane.request_id)
// with, over the same bytes, GIOP's reading and `meaning`.
FieldNode DescribeRequestHeader(ByteView message, const RequestHeader& header, const RequestIdMeaning& meaning = {});
FieldNode DescribeReplyHeader(ByteView message, const ServiceContextList& contexts, const ReplyHeader& header,
                              const RequestIdMeaning& meaning = {});

// The body of a reply whose status is not NO_EXCEPTION: repository id, and
// for a system exception its minor code and completion status; for a user
// exception a reason text when that is its one member. What follows is
// marked as members the console does not decode.
FieldNode DescribeExceptionBody(const BodyReader& body, std::uint32_t status);

// ---- for the body layouts' walker (cdr_layout) and its custom fields -----

// A number of `width` bytes at body offset `offset`, read with body.Number
// as the decoders read it: a field beyond the body is marked missing and
// reads as 0, one cut short is marked and reads as the bytes present.
FieldNode NumberField(const BodyReader& body, std::string name, std::size_t offset, std::size_t width);

// A CDR string at body offset `offset` (length, characters, zero byte); a
// `masked` one (a secret) shows its characters masked (MaskedBytes),
// whatever the message holds, and is marked kFieldMasked. Returns the body offset after it; a string
// the body cuts short is marked and ends the body.
// The node carries `abbrev`, its length `abbrev` and ".length".
std::size_t AddStringField(FieldNode& parent, const BodyReader& body, std::string name, std::size_t offset,
                           bool masked = false, std::string_view abbrev = {});

// Bytes from body offset `from` to `to` (clipped to the body) under a name
// and a flag; nothing (nullptr) when the range is empty.
FieldNode* AddSpan(FieldNode& parent, const BodyReader& body, std::string name, std::size_t from, std::size_t to,
             unsigned flags);

// The last 4 bytes of the body (the whole body when shorter), read with
// body.LastULong as the decoders that take "the last 4 bytes" read them;
// the bytes before them are marked as not read.
FieldNode& AddLastULongField(FieldNode& parent, const BodyReader& body, std::string name);

// The bytes after `end` as left over; nothing when the body ends there.
void AddLeftover(FieldNode& parent, const BodyReader& body, std::size_t end);

// Places a node that groups fields (a record, a selector) over `size` bytes
// from body offset `at`, clipped to the body: a group cut short covers what
// is there, one wholly missing sits at the end with no bytes.
void PlaceGroup(FieldNode& group, const BodyReader& body, std::size_t at, std::size_t size);

// The body node itself: the bytes from the body offset to the end.
FieldNode BodyNode(const BodyReader& body, std::string name, std::string_view abbrev = {});

}  // namespace vorlane
