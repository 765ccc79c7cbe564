#include "describe.h"
#include "logon.h"
#include "messaging/cdr_layout.h"
#include "messaging/describe_giop.h"
#include "messaging/giop_reply.h"
#include "messaging/giop_request_header.h"
#include "message_reading.h"
#include "operation_table.h"

namespace vorlane {

namespace {

// The logon button whose request this is: same request id and operation,
// and the empty key only for the button that sends it.
const LogonButton* LogonButtonOf(const RequestHeader& header) {
  const bool emptyKey = header.objectKey.length == 0;
  for (const LogonButton& button : kLogonButtons) {
    if (button.requestId == header.requestId && button.operation == header.operationName &&
        (button.key == LogonKey::Empty) == emptyKey) {
      return &button;
    }
  }
  return nullptr;
}

void AddUndecoded(FieldNode& root, ByteView message, std::size_t from, std::string name, unsigned flags) {
  if (from >= message.size()) return;
  root.Add(std::move(name), HexText(message.subspan(from)), from, message.size() - from, flags);
}

void DescribeRequest(FieldNode& root, ByteView message, const MessageReading& reading) {
  const std::optional<RequestHeader>& header = reading.request;
  if (!header) {
    AddUndecoded(root, message, kGiopHeaderSize, "Request header (runs past the end of the message)", kFieldMissing);
    return;
  }
  root.Add(DescribeRequestHeader(message, *header));
  root.value = "Request " + HexText(header->requestId) + " " + header->operationName;

  const BodyReader& body = reading.body;
  FieldNode arguments = BodyNode(body, "Arguments");
  std::size_t end = 0;
  const OperationRow* row = reading.operation;
  if (row == nullptr) {
    arguments.name = "Arguments (request id in no row of the table)";
    arguments.flags |= kFieldNotRead;
    end = body.size();
  } else if (!row->arguments.empty()) {
    end = DescribeLayout(row->arguments, body, arguments);
  } else if (const LogonButton* button = LogonButtonOf(*header)) {
    arguments.value += ", button \"" + std::string(button->caption) + "\"";
    end = DescribeLayout(button->layout, body, arguments);
  } else {
    arguments.name = "Arguments (no logon button sends this)";
    arguments.flags |= kFieldNotRead;
    end = body.size();
  }
  AddLeftover(arguments, body, end);
  root.Add(std::move(arguments));
}

void DescribeReply(FieldNode& root, ByteView message, const MessageReading& reading) {
  const std::optional<ServiceContextList> contexts = ReadServiceContexts(message, reading.giop->littleEndian());
  const std::optional<ReplyHeader>& header = reading.reply;
  if (!contexts || !header) {
    AddUndecoded(root, message, kGiopHeaderSize, "Reply header (runs past the end of the message)", kFieldMissing);
    return;
  }
  root.Add(DescribeReplyHeader(message, *contexts, *header));
  const OperationRow* row = reading.operation;
  root.value = "Reply " + HexText(header->requestId) + " " + std::string(reading.caption) + ", " +
               ReplyStatusName(header->status);

  const BodyReader& body = reading.body;
  if (header->status != static_cast<std::uint32_t>(ReplyStatus::NoException)) {
    root.Add(DescribeExceptionBody(body, header->status));
    return;
  }
  FieldNode result = BodyNode(body, "Result");
  std::size_t end = 0;
  if (row == nullptr) {
    result.name = "Result (\"Else\": not read by the console)";
    result.flags |= kFieldNotRead;
    end = body.size();
  } else {
    end = DescribeLayout(row->result, body, result);
  }
  AddLeftover(result, body, end);
  root.Add(std::move(result));
}

}  // namespace

FieldNode DescribeMessage(ByteView message) {
  FieldNode root{"Message", std::to_string(message.size()) + " bytes", 0, message.size(), 0, {}};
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

}  // namespace vorlane
