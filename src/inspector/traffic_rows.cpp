#include "traffic_rows.h"

#include <cstdio>

#include "messaging/describe_giop.h"

namespace vorlane {

namespace {

std::string_view EventName(TrafficKind kind) {
  switch (kind) {
    case TrafficKind::Connected: return "Connect";
    case TrafficKind::ClosedByConsole: return "Close";
    case TrafficKind::PeerClosed: return "Peer close";
    case TrafficKind::PeerReset: return "Reset";
    case TrafficKind::Error: return "Error";
    case TrafficKind::Sent:
    case TrafficKind::Received: break;
  }
  return "";
}

std::string TypeText(const TrafficRecord& r) {
  if (r.kind != TrafficKind::Sent && r.kind != TrafficKind::Received) return std::string(EventName(r.kind));
  switch (r.content) {
    case ReceivedContent::NotGiop: return "Not GIOP";
    case ReceivedContent::Oversized: return "Oversized";
    case ReceivedContent::Incomplete: return "Incomplete";
    case ReceivedContent::Message: break;
  }
  return r.messageType ? GiopMessageTypeName(*r.messageType) : "Not GIOP";
}

std::string ReplyTimeText(const TrafficRecord& r, std::int64_t nowSteadyUs) {
  if (r.kind == TrafficKind::Sent) {
    switch (r.wait) {
      case ReplyWait::Waiting: return "waiting " + MillisecondsText(nowSteadyUs - r.steadyUs);
      case ReplyWait::Answered: return "reply #" + std::to_string(r.partner);
      case ReplyWait::NoReply: return "no reply";
      case ReplyWait::None: return "";
    }
  }
  if (r.replyAfterUs >= 0) return MillisecondsText(r.replyAfterUs);
  if (r.replyStatus) return "no request";
  return "";
}

}  // namespace

std::string MillisecondsText(std::int64_t microseconds) {
  char text[32];
  const char* sign = microseconds < 0 ? "-" : "";
  const std::int64_t magnitude = microseconds < 0 ? -microseconds : microseconds;
  std::snprintf(text, sizeof text, "%s%lld.%03lld", sign, static_cast<long long>(magnitude / 1000),
                static_cast<long long>(magnitude % 1000));
  return text;
}

std::string ByteSizeText(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string TrafficCellText(const TrafficRecord& r, TrafficColumn column, std::int64_t nowSteadyUs) {
  const bool data = r.kind == TrafficKind::Sent || r.kind == TrafficKind::Received;
  switch (column) {
    case TrafficColumn::Number: return std::to_string(r.number);
    case TrafficColumn::Time: return MillisecondsText(r.sinceConnectUs);
    case TrafficColumn::Direction: return r.kind == TrafficKind::Sent ? "TX" : r.kind == TrafficKind::Received ? "RX" : "";
    case TrafficColumn::Type: return TypeText(r);
    case TrafficColumn::RequestId: return r.requestId ? HexText(*r.requestId) : "";
    case TrafficColumn::Operation: return std::string(r.caption);
    case TrafficColumn::Status: return r.status.empty() ? r.text : r.status;
    case TrafficColumn::Size: return data ? std::to_string(r.bytes.size()) : "";
    case TrafficColumn::ReplyTime: return ReplyTimeText(r, nowSteadyUs);
  }
  return "";
}

}  // namespace vorlane
