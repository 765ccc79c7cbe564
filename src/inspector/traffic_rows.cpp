/*
 * Turns traffic log records into the texts of the message list's cells, shared by the on-screen
 * list and the text report, and reads and applies the list's filter. TrafficCellText picks one
 * formatter per column; connection events get an event name as their type and blank direction and
 * size cells. TrafficFilter first tries the shorthand, where every blank-separated word must be a
 * known key:value term and a row must match all of them; otherwise the text is parsed as a display
 * filter. When that parse fails but every word still looks like a term, the error is replaced by
 * one naming the unknown term. A filter holding an invalid reason matches no row.
 */
#include "traffic_rows.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "messaging/describe_giop.h"
#include "messaging/giop_header.h"
#include "messaging/giop_request_header.h"
#include "filter/known_fields.h"
#include "messaging/request_id_text.h"

namespace vorlane {

namespace {

// Sent and Received give an empty name; TypeText never asks for them.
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
  // A complete message whose type was not read still shows as "Not GIOP".
  return r.messageType ? GiopMessageTypeName(*r.messageType) : "Not GIOP";
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Only the haystack is lowered; the needle must already be lower case.
bool Contains(std::string_view text, std::string_view lowerNeedle) {
  return Lower(text).find(lowerNeedle) != std::string::npos;
}

// Hex digits in pairs, blanks between pairs allowed; nullopt for anything else.
std::optional<ByteString> HexBytes(std::string_view text) {
  // Blanks anywhere are dropped, so "47 49 4f 50" and "47494f50" give the same bytes; "474" has an
  // odd digit count and gives nullopt.
  std::string digits;
  for (const char c : text) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
  ByteString bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t byte = 0;
    // Both digits were checked by isxdigit above, so each pair converts to one byte.
    std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    bytes.push_back(byte);
  }
  return bytes;
}

std::string RequestOperation(ByteView bytes) {
  const std::optional<GiopHeader> header = ReadGiopHeader(bytes);
  // Only GIOP 1.1 requests yield a name; any other version or message type, or an unreadable
  // header, gives empty.
  if (!header || !header->IsVersion11() || !header->Is(GiopMessageType::Request)) return {};
  const std::optional<RequestHeader> request = ParseRequestHeader(bytes, header->littleEndian());
  return request ? request->operationName : std::string();
}

std::string ReplyTimeText(const TrafficRecord& r, std::int64_t nowSteadyUs) {
  if (r.kind == TrafficKind::Sent) {
    switch (r.wait) {
      // The text grows with the clock: sent at 4,987,655 and now 5,000,000 gives "waiting 12.345".
      case ReplyWait::Waiting: return "waiting " + MillisecondsText(nowSteadyUs - r.steadyUs);
      // partner here is the number of the reply's record.
      case ReplyWait::Answered: return "reply #" + std::to_string(r.partner);
      case ReplyWait::NoReply: return "no reply";
      case ReplyWait::None: return "";
    }
  }
  // Only a non-negative replyAfterUs is shown as a time; a reply status with none shown becomes
  // "no request".
  if (r.replyAfterUs >= 0) return MillisecondsText(r.replyAfterUs);
  if (r.replyStatus) return "no request";
  return "";
}

}  // namespace

std::string MillisecondsText(std::int64_t microseconds) {
  char text[32];
  // Sign and magnitude are split so -1500 reads "-1.500" rather than "-1.-500".
  const char* sign = microseconds < 0 ? "-" : "";
  const std::int64_t magnitude = microseconds < 0 ? -microseconds : microseconds;
  std::snprintf(text, sizeof text, "%s%lld.%03lld", sign, static_cast<long long>(magnitude / 1000),
                static_cast<long long>(magnitude % 1000));
  return text;
}

std::string ByteSizeText(std::size_t bytes) {
  // A unit is used only for exact multiples: 1048576 gives "1 MiB", 2048 gives "2 KiB", 1536 stays
  // "1536 bytes".
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string TrafficCellText(const TrafficRecord& r, TrafficColumn column, std::int64_t nowSteadyUs) {
  // Only sent and received records carry a size.
  const bool data = r.kind == TrafficKind::Sent || r.kind == TrafficKind::Received;
  switch (column) {
    case TrafficColumn::Number: return std::to_string(r.number);
    case TrafficColumn::Time: return MillisecondsText(r.sinceConnectUs);
    // Connection 0 shows as a blank cell.
    case TrafficColumn::Connection: return r.connection == 0 ? "" : std::to_string(r.connection);
    case TrafficColumn::Direction: return r.kind == TrafficKind::Sent ? "TX" : r.kind == TrafficKind::Received ? "RX" : "";
    case TrafficColumn::Type: return TypeText(r);
    case TrafficColumn::RequestId: return r.requestId ? RequestIdText(*r.requestId) : "";
    case TrafficColumn::Operation: return std::string(r.caption);
    // The record's text stands in when it has no status.
    case TrafficColumn::Status: return r.status.empty() ? r.text : r.status;
    case TrafficColumn::Size: return data ? std::to_string(r.bytes.size()) : "";
    case TrafficColumn::ReplyTime: return ReplyTimeText(r, nowSteadyUs);
  }
  return "";
}

// A reply's name comes from its request, found by the partner number; once that request leaves the
// log the result is empty.
std::string OperationName(const TrafficLog& log, const TrafficRecord& record) {
  if (record.kind == TrafficKind::Sent) return RequestOperation(record.bytes);
  if (record.kind == TrafficKind::Received && record.partner != 0) {
    if (const std::optional<std::size_t> index = log.IndexOf(record.partner)) {
      return RequestOperation(log.BytesAt(*index));
    }
  }
  return {};
}

namespace {

// The keys the shorthand accepts, in the order the error text lists them.
constexpr std::string_view kShorthandKeys[] = {"op", "id", "status", "dir", "conn", "bytes", "text"};

// The shorthand's key of a word ("status" of "status:ok"); empty when the
// word does not open with letters and a colon.
std::string ShorthandKey(std::string_view word) {
  // A word opening with a colon, such as ":x", has no key.
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string key = Lower(word.substr(0, colon));
  // Only ASCII letters count, so "a1:x" has no key.
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return {};
  return key;
}

bool IsShorthandKey(std::string_view key) {
  return std::find(std::begin(kShorthandKeys), std::end(kShorthandKeys), key) != std::end(kShorthandKeys);
}

// Words split on blanks alone: runs of blanks give no empty words, and tabs stay inside a word.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it; find gives npos, clamped to the text's end.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace

TrafficFilter::TrafficFilter(std::string_view text) {
  // Shorthand comes first, so text that is all known terms is never parsed as a display filter.
  if (ReadShorthand(text)) return;
  auto parsed = DisplayFilter::Parse(text, KnownFilterFields());
  if (FilterError* error = std::get_if<FilterError>(&parsed)) {
    // Words that all look like shorthand terms were meant as the shorthand:
    // name the term it does not have rather than Wireshark's complaint.
    const std::vector<std::string_view> words = Words(text);
    // Since ReadShorthand refused, at least one word has an unknown key, so when all words look
    // like terms this loop always rewrites the error at the first such word: "op:x foo:y" points
    // at "foo:y".
    const bool allTerms = std::all_of(words.begin(), words.end(),
                                      [](std::string_view word) { return !ShorthandKey(word).empty(); });
    if (allTerms) {
      for (const std::string_view word : words) {
        if (IsShorthandKey(ShorthandKey(word))) continue;
        error->message = "\"" + std::string(word) +
                         "\" is not a filter term: the terms are op:, id:, status:, dir:, conn:, bytes: and text:";
        // word views into text, so their distance is the word's offset: the second word of "op:x
        // foo:y" starts at 5.
        error->position = static_cast<std::size_t>(word.data() - text.data());
        error->length = word.size();
        break;
      }
    }
    // Storing the reason makes Matches reject every row.
    invalid_ = error->message;
    error_ = std::move(*error);
    return;
  }
  display_ = std::move(std::get<DisplayFilter>(parsed));
}

bool TrafficFilter::ReadShorthand(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return false;
  for (const std::string_view word : words) {
    // A single word with an unknown key makes the whole text not shorthand, so shorthand and
    // display filter cannot mix.
    if (!IsShorthandKey(ShorthandKey(word))) return false;
  }
  shorthand_ = true;
  for (const std::string_view original : words) {
    // The whole word is lowered, so values match any case: "op:AlternateSourcesGet" is compared as
    // "alternatesourcesget".
    const std::string word = Lower(original);
    Term term;
    const std::size_t colon = word.find(':');
    const std::string key = word.substr(0, colon);
    // ShorthandKey accepted the word, so a colon is present; the value may still be empty, as in
    // "op:".
    const std::string value = word.substr(colon + 1);
    if (key == "op") {
      term.kind = Kind::Operation;
      term.text = value;
    } else if (key == "id") {
      // An id whose text RequestIdsOfText cannot read as any request id is invalid.
      term.ids = RequestIdsOfText(value);
      term.kind = term.ids.empty() ? Kind::Invalid : Kind::Id;
    } else if (key == "status") {
      // Only "exception" and "ok" are special; any other value is searched for within the status
      // text.
      term.kind = value == "exception" ? Kind::StatusException : value == "ok" ? Kind::StatusOk : Kind::Status;
      term.text = value;
    } else if (key == "dir") {
      term.kind = value == "rx" || value == "tx" ? Kind::Direction : Kind::Invalid;
      term.received = value == "rx";
    } else if (key == "conn") {
      // The whole value must be a decimal number: "conn:2x" and "conn:" are invalid.
      const auto [end2, error] = std::from_chars(value.data(), value.data() + value.size(), term.number);
      term.kind = error == std::errc() && end2 == value.data() + value.size() && !value.empty() ? Kind::Connection
                                                                                              : Kind::Invalid;
    } else if (key == "bytes") {
      const std::optional<ByteString> bytes = HexBytes(value);
      term.kind = bytes ? Kind::Bytes : Kind::Invalid;
      if (bytes) term.bytes = *bytes;
    } else {
      // "text:" with nothing after it is invalid rather than matching everything.
      term.kind = value.empty() ? Kind::Invalid : Kind::Text;
      term.text = value;
    }
    // The first invalid word gives the reason; later ones do not replace it, though every term is
    // still kept.
    if (term.kind == Kind::Invalid && invalid_.empty()) {
      invalid_ = "\"" + std::string(original) + "\" is not a filter term";
    }
    terms_.push_back(std::move(term));
  }
  return true;
}

bool TrafficFilter::Matches(const TrafficLog& log, std::size_t index) const {
  if (!invalid_.empty()) return false;
  if (!shorthand_) {
    // An empty display filter lets every row through, events included; a non-empty one only ever
    // matches sent or received messages.
    if (display_.empty()) return true;
    const TrafficRecord r = log.at(index);
    if (r.kind != TrafficKind::Sent && r.kind != TrafficKind::Received) return false;
    return display_.Matches(FilterPacketOf(r.bytes));
  }
  const TrafficRecord r = log.at(index);
  std::optional<std::string> operation;  // worked out once, when a term needs it
  // The name may need a header parse and a lookup of the partner request, so it is worked out at
  // most once per row and only if a term asks.
  auto operationName = [&]() -> const std::string& {
    if (!operation) operation = Lower(OperationName(log, r));
    return *operation;
  };
  for (const Term& term : terms_) {
    bool match = false;
    switch (term.kind) {
      case Kind::Text:
        match = Contains(r.caption, term.text) || Contains(r.status, term.text) || Contains(r.text, term.text) ||
                operationName().find(term.text) != std::string::npos;
        break;
      case Kind::Operation: {
        // Blanks are removed from the caption so "op:" can name it as one word.
        std::string caption = Lower(r.caption);
        caption.erase(std::remove(caption.begin(), caption.end(), ' '), caption.end());
        match = !term.text.empty() && (operationName() == term.text || caption == term.text);
        break;
      }
      case Kind::Id:
        match = r.requestId && std::find(term.ids.begin(), term.ids.end(), *r.requestId) != term.ids.end();
        break;
      // A row without a reply status matches neither status:exception nor status:ok.
      case Kind::StatusException: match = r.replyStatus && *r.replyStatus != 0; break;
      case Kind::StatusOk: match = r.replyStatus && *r.replyStatus == 0; break;
      case Kind::Status: match = !r.status.empty() && Contains(r.status, term.text); break;
      case Kind::Direction:
        match = r.kind == (term.received ? TrafficKind::Received : TrafficKind::Sent);
        break;
      case Kind::Connection: match = r.connection == term.number; break;
      case Kind::Bytes:
        // HexBytes never yields an empty byte string, so a Bytes term always has something to
        // search for.
        match = std::search(r.bytes.begin(), r.bytes.end(), term.bytes.begin(), term.bytes.end()) != r.bytes.end();
        break;
      case Kind::Invalid: match = false; break;
    }
    // All terms must match; the first miss rejects the row.
    if (!match) return false;
  }
  return true;
}

}  // namespace vorlane
