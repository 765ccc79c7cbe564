/*
 * Turns captured TCP byte streams into pairs of a request to the device and the answer it sent.
 * SplitMessages cuts each direction into GIOP messages and keeps, for each message, the captured
 * segments it came in along with their times. ParseRequestHeader and ParseReplyHeader read GIOP
 * 1.x headers with a CdrReader and report any unreadable header as std::nullopt. ReadRecording
 * pairs each connection's replies with its requests. QuestionKey reduces a request to the string
 * that replay looks it up by, with a LogOn password optionally blanked.
 */
#include "recording.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "cdr_reader.h"

namespace vorlane::sim {
namespace {

// The fixed GIOP header: 4 magic bytes, version major and minor, flags, message type and a 4-byte
// size of what follows.
constexpr std::size_t kHeaderSize = 12;
// A size field above this is taken for bytes that are no GIOP message.
constexpr std::uint32_t kMaxMessageSize = 64U << 20;

// Bit 0 of byte 6 gives the byte order of the rest of the message; in GIOP 1.0 that byte is a
// whole boolean, which the same test reads.
bool LittleEndianFlag(const std::vector<std::uint8_t>& message) { return (message[6] & 0x01) != 0; }

// Reads bytes 8..11 in the message's own order. A little-endian header with 10 00 00 00 there
// takes byte 11 first and gives 16. The caller must supply at least 12 bytes.
std::uint32_t SizeField(const std::uint8_t* header) {
  const bool little = (header[6] & 0x01) != 0;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = header[8 + (little ? 3 - i : i)];
    size = (size << 8) | byte;
  }
  return size;
}

// The service context list of a request or reply header: skipped.
void SkipServiceContexts(CdrReader& reader) {
  // The count goes through reader.Holds before the loop, which throws MARSHAL when that check
  // fails. Each context is then a ULong id and an octet sequence.
  const std::uint32_t count = reader.ULong();
  if (!reader.Holds(8, count)) throw CORBA::MARSHAL();
  for (std::uint32_t i = 0; i < count; ++i) {
    reader.ULong();
    reader.OctetSequence();
  }
}

}  // namespace

// All chunks are joined first, since a message may span chunks and a chunk may hold several
// messages. Each chunk's start offset is kept so that every message's bytes can be traced back to
// their capture times. An empty chunk list gives no messages.
std::vector<StreamMessage> SplitMessages(const std::vector<StreamChunk>& chunks) {
  std::vector<std::uint8_t> all;
  std::vector<std::pair<std::size_t, std::int64_t>> starts;  // chunk start offsets and times
  for (const StreamChunk& chunk : chunks) {
    starts.emplace_back(all.size(), chunk.timeUs);
    all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
  }
  std::vector<StreamMessage> messages;
  std::size_t at = 0;
  std::size_t chunk = 0;
  while (at < all.size()) {
    std::size_t end = all.size();
    bool framed = false;
    // A message counts as framed only with all 12 header bytes, the magic and a size under the
    // cap. Anything else goes to the branch that searches for the next magic.
    if (all.size() - at >= kHeaderSize && std::memcmp(&all[at], "GIOP", 4) == 0 &&
        SizeField(&all[at]) <= kMaxMessageSize) {
      framed = true;
      // A message cut off by the end of the capture is kept short rather than dropped. With 20
      // bytes left and a size field of 100, end is at + 20.
      end = std::min(all.size(), at + kHeaderSize + SizeField(&all[at]));
    } else {
      // Bytes that start no message (the tail of one the capture began
      // inside, say) run to the next GIOP magic.
      static constexpr std::string_view kMagic = "GIOP";
      // Starting the search at at + 1 ensures progress even when the bytes at `at` read "GIOP"
      // with a size over the cap. With no later magic, end is all.size() and the rest becomes one
      // unframed message.
      const auto next = std::search(all.begin() + static_cast<std::ptrdiff_t>(at) + 1, all.end(), kMagic.begin(), kMagic.end());
      end = static_cast<std::size_t>(next - all.begin());
    }
    StreamMessage message;
    message.framed = framed;
    message.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(end));
    // The segments' shares of [at, end).
    while (chunk + 1 < starts.size() && starts[chunk + 1].first <= at) ++chunk;
    // Each chunk overlapping [at, end) adds its intersection. With chunks starting at 0, 10 and 30
    // and a message spanning 5..25, the pieces are 5..10 with chunk 0's time and 10..25 with chunk
    // 1's.
    for (std::size_t c = chunk; c < starts.size() && starts[c].first < end; ++c) {
      const std::size_t from = std::max(at, starts[c].first);
      const std::size_t to = std::min(end, c + 1 < starts.size() ? starts[c + 1].first : all.size());
      // An empty chunk gives from == to and adds no piece.
      if (from < to) {
        message.pieces.push_back(StreamChunk{starts[c].second, {all.begin() + static_cast<std::ptrdiff_t>(from),
                                                                all.begin() + static_cast<std::ptrdiff_t>(to)}});
      }
    }
    messages.push_back(std::move(message));
    at = end;
  }
  return messages;
}

namespace {

// A whole GIOP 1.x header of the given message type (0 Request, 1 Reply).
bool IsGiop1Message(const std::vector<std::uint8_t>& message, std::uint8_t type) {
  // Only major version 1 is accepted; the minor is left to the callers, which branch on it.
  return message.size() >= kHeaderSize && std::memcmp(message.data(), "GIOP", 4) == 0 && message[4] == 1 &&
         message[7] == type;
}

}  // namespace

// Returns nullopt for anything that is not a GIOP 1.x request, and for a header the reader cannot
// read, which it signals with a CORBA system exception.
std::optional<RequestHeader> ParseRequestHeader(const std::vector<std::uint8_t>& message) {
  if (!IsGiop1Message(message, 0)) return std::nullopt;
  RequestHeader header;
  header.minor = message[5];
  header.littleEndian = LittleEndianFlag(message);
  try {
    CdrReader reader(message, header.littleEndian, kHeaderSize);
    // GIOP 1.0 and 1.1 put the service contexts first and end with a requesting principal; 1.1
    // adds three reserved octets after response_expected.
    if (header.minor <= 1) {
      SkipServiceContexts(reader);
      header.requestId = reader.ULong();
      header.responseExpected = reader.Octet() != 0;
      if (header.minor == 1) {
        for (int i = 0; i < 3; ++i) reader.Octet();
      }
      header.objectKey = reader.OctetSequence();
      header.operation = reader.String();
      reader.OctetSequence();  // requesting principal
    } else {
      // Every minor above 1 is read with the 1.2 layout: request id first, bit 0 of the response
      // flags, and service contexts after the operation.
      header.requestId = reader.ULong();
      header.responseExpected = (reader.Octet() & 0x01) != 0;
      for (int i = 0; i < 3; ++i) reader.Octet();
      const std::uint16_t addressing = reader.UShort();
      // Disposition 0 is a plain object key. Other dispositions are stored as their number and
      // bytes, so different targets still give different keys.
      if (addressing == 0) {
        header.objectKey = reader.OctetSequence();
      } else {
        // A profile or a reference: kept as its bytes, enough to tell one from another.
        reader.ULong();
        header.objectKey = "addressing " + std::to_string(addressing) + ":" + reader.OctetSequence();
      }
      header.operation = reader.String();
      SkipServiceContexts(reader);
      // The 1.2 body starts on an 8-byte boundary. When the header ends the message, there is no
      // body and the align is skipped.
      if (reader.Offset() < message.size()) reader.Align(omni::ALIGN_8);
    }
    // Clamped so that callers can slice the message from bodyOffset without checking.
    header.bodyOffset = std::min(reader.Offset(), message.size());
  } catch (const CORBA::SystemException&) {
    return std::nullopt;
  }
  return header;
}

// Besides the id and status, records where the request id sits, so that replay can overwrite it in
// place.
std::optional<ReplyHeader> ParseReplyHeader(const std::vector<std::uint8_t>& message) {
  if (!IsGiop1Message(message, 1)) return std::nullopt;
  ReplyHeader header;
  header.littleEndian = LittleEndianFlag(message);
  try {
    CdrReader reader(message, header.littleEndian, kHeaderSize);
    if (message[5] <= 1) {
      SkipServiceContexts(reader);
      // Aligning first makes requestIdOffset point at the id itself rather than at padding before
      // it.
      reader.Align(omni::ALIGN_4);
      header.requestIdOffset = reader.Offset();
      header.requestId = reader.ULong();
      header.status = reader.ULong();
    } else {
      // In 1.2 the id follows the header directly, at offset 12.
      header.requestIdOffset = reader.Offset();
      header.requestId = reader.ULong();
      header.status = reader.ULong();
      SkipServiceContexts(reader);
      if (reader.Offset() < message.size()) reader.Align(omni::ALIGN_8);
    }
    header.bodyOffset = std::min(reader.Offset(), message.size());
  } catch (const CORBA::SystemException&) {
    return std::nullopt;
  }
  return header;
}

// A connection's requests are all gathered before its replies are matched, so matching only sees
// the exchanges from index `first` on.
Recording ReadRecording(const std::string& path, std::optional<std::uint16_t> devicePort) {
  const CapturedTraffic traffic = ReadCapturedTraffic(path, devicePort);
  Recording recording;
  recording.connections = traffic.connections.size();
  for (std::size_t c = 0; c < traffic.connections.size(); ++c) {
    const CapturedConnection& connection = traffic.connections[c];
    recording.gaps += connection.gaps;
    const std::size_t first = recording.exchanges.size();
    for (StreamMessage& message : SplitMessages(connection.toDevice)) {
      // Unframed bytes and messages that are not requests are dropped from the device-bound side
      // without being counted.
      if (!message.framed) continue;
      const auto header = ParseRequestHeader(message.bytes);
      if (!header) continue;
      RecordedExchange exchange;
      exchange.connection = c;
      exchange.header = *header;
      // Stamped with the time of the segment that completed the request.
      exchange.requestUs = message.pieces.empty() ? 0 : message.pieces.back().timeUs;
      exchange.request = std::move(message.bytes);
      recording.exchanges.push_back(std::move(exchange));
    }
    // Each reply goes to the earliest request of the connection still
    // waiting with its id (a reply to no request is a stray); what reads as
    // no reply, to the earliest request still waiting that was sent before it.
    std::map<std::uint32_t, std::deque<std::size_t>> waitingById;
    // Indexes were appended in capture order, so begin() is the earliest request still waiting.
    std::set<std::size_t> waiting;  // in the order sent
    for (std::size_t i = first; i < recording.exchanges.size(); ++i) {
      // One-way requests never wait. A reply with their id goes to a waiting two-way request with
      // that id, or counts as stray.
      if (!recording.exchanges[i].header.responseExpected) continue;
      waitingById[recording.exchanges[i].header.requestId].push_back(i);
      waiting.insert(i);
    }
    for (StreamMessage& message : SplitMessages(connection.fromDevice)) {
      // A device message is stamped with the time its first byte was captured.
      const std::int64_t at = message.pieces.empty() ? 0 : message.pieces.front().timeUs;
      const auto reply = message.framed ? ParseReplyHeader(message.bytes) : std::nullopt;
      std::optional<std::size_t> index;
      if (reply) {
        // An id may repeat on a connection; the deque hands out its oldest waiting request first.
        if (auto it = waitingById.find(reply->requestId); it != waitingById.end() && !it->second.empty()) {
          index = it->second.front();
          it->second.pop_front();
        }
      } else if (!waiting.empty() && recording.exchanges[*waiting.begin()].requestUs <= at) {
        index = *waiting.begin();
        auto& same = waitingById[recording.exchanges[*index].header.requestId];
        same.erase(std::find(same.begin(), same.end(), *index));
      }
      if (!index) {
        ++recording.strayMessages;
        continue;
      }
      // Leaving `waiting` too means neither path can match this exchange again.
      waiting.erase(*index);
      RecordedExchange& exchange = recording.exchanges[*index];
      // Unset when the match came through the fallback; replay then sends the answer without
      // rewriting any id.
      exchange.reply = reply;
      exchange.answer.push_back(std::move(message));
    }
  }
  // Checked over all connections together.
  if (recording.exchanges.empty()) {
    throw CaptureError("no GIOP request to the device in " + path);
  }
  // The stable sort merges the connections by send time. Equal times keep connection-then-capture
  // order.
  std::stable_sort(recording.exchanges.begin(), recording.exchanges.end(),
                   [](const RecordedExchange& a, const RecordedExchange& b) { return a.requestUs < b.requestUs; });
  return recording;
}

namespace {

// Where a LogOn request's password bytes are in the message.
std::optional<std::pair<std::size_t, std::size_t>> PasswordRange(const std::vector<std::uint8_t>& message,
                                                                 const RequestHeader& header) {
  // Only LogOn is masked. Its body is read as a ULong, the user string, then the password string.
  if (header.operation != "LogOn") return std::nullopt;
  try {
    CdrReader reader(message, header.littleEndian, header.bodyOffset);
    reader.ULong();
    reader.String();
    // The align puts Offset() at the password's length field, so + 4 reaches its first character.
    // If the user string ends at offset 61, the length sits at 64 and the characters start at 68.
    reader.Align(omni::ALIGN_4);
    const std::size_t start = reader.Offset() + 4;
    const std::string password = reader.String();
    return std::pair{start, password.size()};
  } catch (const CORBA::SystemException&) {
    return std::nullopt;
  }
}

}  // namespace

// The NUL separators keep key and operation apart, so ("ab", "c") and ("a", "bc") give different
// keys. The argument bytes are compared raw, byte order and padding included.
std::string QuestionKey(const RequestHeader& header, const std::vector<std::uint8_t>& message, bool maskPassword) {
  std::string key = header.objectKey;
  key += '\0';
  key += header.operation;
  key += '\0';
  const std::size_t body = std::min(header.bodyOffset, message.size());
  std::string arguments(message.begin() + static_cast<std::ptrdiff_t>(body), message.end());
  if (maskPassword) {
    // range->first >= body keeps the replace inside `arguments`; an empty password has nothing to
    // mask.
    if (const auto range = PasswordRange(message, header); range && range->second > 0 && range->first >= body) {
      // One '*' per byte keeps the length, so a live LogOn matches a recorded one whose password
      // of the same length was captured as stars.
      arguments.replace(range->first - body, range->second, range->second, '*');
    }
  }
  return key + arguments;
}

}  // namespace vorlane::sim
