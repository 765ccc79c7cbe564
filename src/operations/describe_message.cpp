/*
 * Builds the inspector's field tree of a message and masks its secret fields in place, both from a
 * single ReadMessage reading. DescribeMessage walks the GIOP header, then the Request or Reply
 * header, then the body by the layout that ArgumentLayoutOf or ResultLayoutOf picks. MaskSecrets
 * picks its layout the same way, describes the body into a throwaway tree and hands that tree to
 * MaskFields, so the bytes it masks are the fields the inspector shows. MayHoldSecret, backed by
 * one scan of the tables, lets messages of a kind with no secret skip the full reading.
 */
#include "describe.h"

#include <algorithm>
#include <optional>

#include "logon.h"
#include "messaging/cdr_layout.h"
#include "messaging/describe_giop.h"
#include "messaging/giop_reply.h"
#include "messaging/giop_request_header.h"
#include "messaging/request_id_text.h"
#include "message_reading.h"
#include "operation_table.h"

namespace vorlane {

namespace {

// The logon button whose request this is: same operation, and the empty
// key only for the button that sends it; the same request id first, then
// any (a client other than the console numbers its requests as it likes,
// and its logon's password must still be found).
const LogonButton* LogonButtonOf(const RequestHeader& header) {
  // A zero-length key matches only a LogonKey::Empty button, so "Logon" and "Logon ZAZA", which
  // share the operation and request id, are told apart by the key alone.
  const bool emptyKey = header.objectKey.length == 0;
  const LogonButton* anyId = nullptr;
  for (const LogonButton& button : kLogonButtons) {
    if (button.operation != header.operationName || (button.key == LogonKey::Empty) != emptyKey) continue;
    if (button.requestId == header.requestId) return &button;
    // Keeps the first match in table order as the fallback; an exact request id match later in the
    // table still wins, since it returns at once.
    if (anyId == nullptr) anyId = &button;
  }
  // nullptr when no button has this operation and key form.
  return anyId;
}

// The layout a request's arguments are read by: a logon button's for a
// logon operation, else its request id's row's; nullopt for neither.
struct ArgumentLayout {
  Layout layout;
  const LogonButton* button = nullptr;
};
// A logon button comes before the row: the LogOn and LogOff rows carry empty arguments, so the row
// alone gives nothing to read; a row with empty arguments and no matching button gives nullopt.
std::optional<ArgumentLayout> ArgumentLayoutOf(const MessageReading& reading) {
  if (!reading.request) return std::nullopt;
  if (const LogonButton* button = LogonButtonOf(*reading.request)) return ArgumentLayout{button->layout, button};
  if (reading.operation != nullptr && !reading.operation->arguments.empty()) {
    return ArgumentLayout{reading.operation->arguments};
  }
  return std::nullopt;
}

// The layout a reply's result is read by: a NO_EXCEPTION reply's row's.
std::optional<Layout> ResultLayoutOf(const MessageReading& reading) {
  // Only a NO_EXCEPTION reply has a result layout, since other statuses carry an exception body;
  // an empty row result is still returned, not nullopt.
  if (reading.operation == nullptr || !reading.reply ||
      reading.reply->status != static_cast<std::uint32_t>(ReplyStatus::NoException)) {
    return std::nullopt;
  }
  return reading.operation->result;
}

bool HasSecret(Layout layout) {
  return std::any_of(layout.begin(), layout.end(), [](const LayoutField& field) { return field.secret; });
}

// Whether any request or any reply has a secret field at all: a message of
// a kind that has none is not read further.
struct SecretKinds {
  bool requests = false;
  bool replies = false;
};
// Scans every row's argument and result layouts and every logon button's layout; the logon
// password field, marked secret, makes `requests` true.
SecretKinds FindSecretKinds() {
  SecretKinds kinds;
  for (const OperationRow& row : Operations()) {
    kinds.requests = kinds.requests || HasSecret(row.arguments);
    kinds.replies = kinds.replies || HasSecret(row.result);
  }
  // Button layouts are request bodies, so they only ever set `requests`.
  for (const LogonButton& button : kLogonButtons) kinds.requests = kinds.requests || HasSecret(button.layout);
  return kinds;
}

// Shows everything from `from` to the end as one hex field; nothing is added when `from` is at or
// past the end, e.g. a message no longer than the GIOP header.
void AddUndecoded(FieldNode& root, ByteView message, std::size_t from, std::string name, unsigned flags) {
  if (from >= message.size()) return;
  root.Add(std::move(name), HexText(message.subspan(from)), from, message.size() - from, flags);
}

void DescribeRequest(FieldNode& root, ByteView message, const MessageReading& reading) {
  const std::optional<RequestHeader>& header = reading.request;
  // A GIOP 1.1 Request whose header does not parse: the bytes after the GIOP header are shown as
  // missing.
  if (!header) {
    AddUndecoded(root, message, kGiopHeaderSize, "Request header (runs past the end of the message)", kFieldMissing);
    return;
  }
  // As the dissector names it: the row's operation, else the name it sends.
  const RequestIdMeaning meaning{
      .operation = reading.operation ? std::string(reading.operation->wireName) : header->operationName,
      .caption = reading.operation ? std::string(reading.operation->caption) : std::string()};
  root.Add(DescribeRequestHeader(message, *header, meaning));
  root.value = "Request " + RequestIdText(header->requestId) + " " + header->operationName;

  const BodyReader& body = reading.body;
  FieldNode arguments = BodyNode(body, "Arguments", meta::kArguments.abbrev);
  std::size_t end = 0;
  // Three cases: a layout to walk, no row for the request id, or a row with empty arguments and no
  // matching button; the last two mark the body unread and set end to its size, counting the whole
  // body as accounted for.
  const std::optional<ArgumentLayout> layout = ArgumentLayoutOf(reading);
  if (layout) {
    if (layout->button) arguments.value += ", button \"" + std::string(layout->button->caption) + "\"";
    end = DescribeLayout(layout->layout, body, arguments);
  } else if (reading.operation == nullptr) {
    arguments.name = "Arguments (request id in no row of the table)";
    arguments.flags |= kFieldNotRead;
    end = body.size();
  } else {
    arguments.name = "Arguments (no logon button sends this)";
    arguments.flags |= kFieldNotRead;
    end = body.size();
  }
  AddLeftover(arguments, body, end);
  root.Add(std::move(arguments));
}

void DescribeReply(FieldNode& root, ByteView message, const MessageReading& reading) {
  // Service contexts are read again from the raw message, since MessageReading keeps only the
  // reply header; failing to read them is treated like an unreadable header.
  const std::optional<ServiceContextList> contexts = ReadServiceContexts(message, reading.giop->littleEndian());
  const std::optional<ReplyHeader>& header = reading.reply;
  if (!contexts || !header) {
    AddUndecoded(root, message, kGiopHeaderSize, "Reply header (runs past the end of the message)", kFieldMissing);
    return;
  }
  // With no row, the operation falls back to kUnknownReplyCaption, the same text ReadMessage puts
  // in reading.caption.
  const RequestIdMeaning meaning{
      .operation = std::string(reading.operation ? reading.operation->wireName : kUnknownReplyCaption),
      .caption = std::string(reading.caption)};
  root.Add(DescribeReplyHeader(message, *contexts, *header, meaning));
  root.value = "Reply " + RequestIdText(header->requestId) + " " + std::string(reading.caption) + ", " +
               ReplyStatusName(header->status);

  const BodyReader& body = reading.body;
  // Any status but NO_EXCEPTION gets an exception body instead of a result, described by its
  // status.
  if (header->status != static_cast<std::uint32_t>(ReplyStatus::NoException)) {
    root.Add(DescribeExceptionBody(body, header->status));
    return;
  }
  FieldNode result = BodyNode(body, "Result", meta::kResult.abbrev);
  std::size_t end = 0;
  // nullopt here means no row for the request id, so the body is marked unread.
  if (const std::optional<Layout> layout = ResultLayoutOf(reading)) {
    end = DescribeLayout(*layout, body, result);
  } else {
    result.name = "Result (\"Else\": not read by the console)";
    result.flags |= kFieldNotRead;
    end = body.size();
  }
  AddLeftover(result, body, end);
  root.Add(std::move(result));
}

}  // namespace

// Checks run in order: not GIOP, not 1.1, fragmented, then by message type; each early return
// leaves the rest of the message as one undecoded field.
FieldNode DescribeMessage(ByteView message) {
  FieldNode root{"Message", std::to_string(message.size()) + " bytes", 0, message.size(), 0, {}};
  root.abbrev = "vorlane";
  const MessageReading reading = ReadMessage(message);
  const std::optional<GiopHeader>& header = reading.giop;
  if (!header) {
    root.value = "not a GIOP message";
    AddUndecoded(root, message, 0, "Data (not GIOP)", kFieldNotRead);
    return root;
  }
  root.Add(DescribeGiopHeader(message, *header));
  root.value = GiopMessageTypeName(header->messageType);
  if (!header->IsVersion11()) {
    AddUndecoded(root, message, kGiopHeaderSize, "Not decoded (the console reads GIOP 1.1 only)", kFieldNotRead);
    return root;
  }
  // A message with more fragments to follow is skipped just like a Fragment message, since its
  // body is incomplete.
  if (header->moreFragments() || header->Is(GiopMessageType::Fragment)) {
    AddUndecoded(root, message, kGiopHeaderSize, "Fragment (not decoded)", kFieldNotRead);
    return root;
  }
  if (header->Is(GiopMessageType::Request)) {
    DescribeRequest(root, message, reading);
  } else if (header->Is(GiopMessageType::Reply)) {
    DescribeReply(root, message, reading);
  } else {
    AddUndecoded(root, message, kGiopHeaderSize, "Not decoded", kFieldNotRead);
  }
  return root;
}

namespace {

// Whether a message of this type can hold a secret at all: most cannot, and
// are not read further.
bool MayHoldSecret(std::span<const std::uint8_t> message) {
  // Computed once, on the first call, from the constant tables; function-local static
  // initialisation is thread-safe.
  static const SecretKinds kinds = FindSecretKinds();
  // Looks only at the message-type byte, without checking magic or version; a message too short to
  // hold that byte is taken to hold no secret.
  if (message.size() <= kGiopMessageTypeOffset) return false;
  const std::uint8_t type = message[kGiopMessageTypeOffset];
  return (type == static_cast<std::uint8_t>(GiopMessageType::Request) && kinds.requests) ||
         (type == static_cast<std::uint8_t>(GiopMessageType::Reply) && kinds.replies);
}

}  // namespace

// A reply has no request header, so ArgumentLayoutOf gives nullopt for it and it falls through to
// its result layout; a request uses its button's or row's layout.
void MaskSecrets(std::span<std::uint8_t> message, const MessageReading& reading) {
  // Without a 1.1 header the reading holds no headers and no body to locate fields in.
  if (!MayHoldSecret(message) || !reading.Version11()) return;
  std::optional<Layout> layout;
  if (const std::optional<ArgumentLayout> arguments = ArgumentLayoutOf(reading)) layout = arguments->layout;
  if (!layout) layout = ResultLayoutOf(reading);
  if (!layout || !HasSecret(*layout)) return;
  // This tree is used only to locate the fields for MaskFields and is then dropped.
  FieldNode fields;
  DescribeLayout(*layout, reading.body, fields);
  MaskFields(fields, message);
}

// MayHoldSecret runs before ReadMessage, so a message of a kind with no secret costs one byte
// read; the two-argument overload checks it again.
void MaskSecrets(std::span<std::uint8_t> message) {
  if (MayHoldSecret(message)) MaskSecrets(message, ReadMessage(message));
}

ByteString MaskedMessage(ByteView message) {
  // Works on a copy, leaving the caller's bytes unchanged; LogOnOffPress builds `shown` this way
  // while `wire` keeps the password.
  ByteString masked(message.begin(), message.end());
  MaskSecrets(masked);
  return masked;
}

}  // namespace vorlane
