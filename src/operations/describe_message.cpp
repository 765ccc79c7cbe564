#include <algorithm>
#include <array>

#include "alternate_sources.h"
#include "describe.h"
#include "messaging/giop_reply.h"
#include "messaging/giop_request_header.h"
#include "messaging/request_ids.h"
#include "out_service.h"
#include "transport_lookup.h"

namespace vorlane {

namespace {

using BodyDescriber = std::size_t (*)(const BodyReader&, FieldNode&);

std::size_t DescribeNothing(const BodyReader&, FieldNode&) { return 0; }

// Per operation: its request body and its NO_EXCEPTION reply body, indexed
// by ReplyBranch like the session core's reply table. The logon requests
// are told apart by their button (see LogonButtonOf).
struct DescribeRow {
  ReplyBranch branch;
  BodyDescriber request;
  BodyDescriber reply;
};

constexpr std::array<DescribeRow, kReplyBranchCount> kDescribeRows = {{
    {ReplyBranch::LogOn, nullptr, DescribeNothing},
    {ReplyBranch::LogOff, nullptr, DescribeNothing},
    {ReplyBranch::GbePortMode, DescribeGbePortModeRequest, DescribeGbePortModeReply},
    {ReplyBranch::InputFindTss, DescribeFindTssRequest, DescribeFindTssReply},
    {ReplyBranch::OutputFindTss, DescribeFindTssRequest, DescribeFindTssReply},
    {ReplyBranch::AlternateSourcesGet, DescribeAlternateSourcesGetRequest, DescribeSourceListReply},
    {ReplyBranch::AlternateSourcesAdd, DescribeAlternateSourcesAddRequest, DescribeNothing},
    {ReplyBranch::SwitchToAlternateSource, DescribeSwitchToAlternateSourceRequest, DescribeNothing},
    {ReplyBranch::AlternateSourcesDelete, DescribeAlternateSourcesDeleteRequest, DescribeNothing},
    {ReplyBranch::OutServiceGet, DescribeOutServiceGetRequest, DescribeOutServiceReply},
}};

constexpr bool RowsInBranchOrder() {
  for (std::size_t i = 0; i < kDescribeRows.size(); ++i) {
    if (static_cast<std::size_t>(kDescribeRows[i].branch) != i) return false;
  }
  return true;
}
static_assert(RowsInBranchOrder());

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

std::string Caption(const RequestId& id) {
  const RequestIdRow* row = FindRequestId(id);
  return std::string(row ? row->caption : kUnknownReplyCaption);
}

void AddUndecoded(FieldNode& root, ByteView message, std::size_t from, std::string name, unsigned flags) {
  if (from >= message.size()) return;
  root.Add(std::move(name), HexText(message.subspan(from)), from, message.size() - from, flags);
}

void DescribeRequest(FieldNode& root, ByteView message, bool littleEndian) {
  const std::optional<RequestHeader> header = ParseRequestHeader(message, littleEndian);
  if (!header) {
    AddUndecoded(root, message, kGiopHeaderSize, "Request header (runs past the end of the message)", kFieldMissing);
    return;
  }
  root.Add(DescribeRequestHeader(message, *header));
  root.value = "Request " + HexText(header->requestId) + " " + header->operationName;

  const BodyReader body(message, header->bodyOffset, littleEndian);
  FieldNode arguments = BodyNode(body, "Arguments");
  std::size_t end = 0;
  const RequestIdRow* row = FindRequestId(header->requestId);
  if (row == nullptr) {
    arguments.name = "Arguments (request id in no row of the table)";
    arguments.flags |= kFieldNotRead;
    end = body.size();
  } else if (const DescribeRow& describe = kDescribeRows[static_cast<std::size_t>(row->branch)]; describe.request) {
    end = describe.request(body, arguments);
  } else if (const LogonButton* button = LogonButtonOf(*header)) {
    arguments.value += ", button \"" + std::string(button->caption) + "\"";
    end = DescribeLogOnOffRequest(*button, body, arguments);
  } else {
    arguments.name = "Arguments (no logon button sends this)";
    arguments.flags |= kFieldNotRead;
    end = body.size();
  }
  AddLeftover(arguments, body, end);
  root.Add(std::move(arguments));
}

void DescribeReply(FieldNode& root, ByteView message, bool littleEndian) {
  const std::optional<ServiceContextList> contexts = ReadServiceContexts(message, littleEndian);
  const std::optional<ReplyHeader> header = ParseReplyHeader(message, littleEndian);
  if (!contexts || !header) {
    AddUndecoded(root, message, kGiopHeaderSize, "Reply header (runs past the end of the message)", kFieldMissing);
    return;
  }
  root.Add(DescribeReplyHeader(message, *contexts, *header));
  const std::string caption = Caption(header->requestId);
  root.value = "Reply " + HexText(header->requestId) + " " + caption + ", " + ReplyStatusName(header->status);

  const BodyReader body(message, header->bodyOffset, littleEndian);
  if (header->status != static_cast<std::uint32_t>(ReplyStatus::NoException)) {
    root.Add(DescribeExceptionBody(body, header->status));
    return;
  }
  FieldNode result = BodyNode(body, "Result");
  const RequestIdRow* row = FindRequestId(header->requestId);
  std::size_t end = 0;
  if (row == nullptr) {
    result.name = "Result (\"Else\": not read by the console)";
    result.flags |= kFieldNotRead;
    end = body.size();
  } else {
    end = kDescribeRows[static_cast<std::size_t>(row->branch)].reply(body, result);
  }
  AddLeftover(result, body, end);
  root.Add(std::move(result));
}

}  // namespace

FieldNode DescribeMessage(ByteView message) {
  FieldNode root{"Message", std::to_string(message.size()) + " bytes", 0, message.size(), 0, {}};
  const std::optional<GiopHeader> header = ReadGiopHeader(message);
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
    DescribeRequest(root, message, header->littleEndian());
  } else if (header->Is(GiopMessageType::Reply)) {
    DescribeReply(root, message, header->littleEndian());
  } else {
    AddUndecoded(root, message, kGiopHeaderSize, "Not decoded", kFieldNotRead);
  }
  return root;
}

}  // namespace vorlane
