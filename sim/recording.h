// A capture as the device's answers to the console's requests: each
// request's object key, operation and argument bytes, with the reply the
// device sent to it, byte for byte and cut as the capture cut it. Message
// headers are read with omniORB's CDR streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_streams.h"

namespace vorlane::sim {

// One GIOP message of a stream, with the captured segments it came in.
struct StreamMessage {
  std::vector<std::uint8_t> bytes;
  std::vector<StreamChunk> pieces;  // the segments' shares of `bytes`, in order
  bool framed = true;               // false: bytes that are no GIOP message (the rest of the stream)
};

// Cuts a stream into GIOP messages by their headers' sizes; bytes that do
// not start a GIOP header make one unframed message with the rest.
std::vector<StreamMessage> SplitMessages(const std::vector<StreamChunk>& chunks);

struct RequestHeader {
  std::uint8_t minor = 0;  // GIOP 1.minor
  bool littleEndian = false;
  std::uint32_t requestId = 0;
  bool responseExpected = true;
  std::string objectKey;  // raw bytes
  std::string operation;
  std::size_t bodyOffset = 0;  // from the message start
};
std::optional<RequestHeader> ParseRequestHeader(const std::vector<std::uint8_t>& message);

struct ReplyHeader {
  bool littleEndian = false;
  std::uint32_t requestId = 0;
  std::size_t requestIdOffset = 0;  // from the message start
  std::uint32_t status = 0;
  std::size_t bodyOffset = 0;
};
std::optional<ReplyHeader> ParseReplyHeader(const std::vector<std::uint8_t>& message);

struct RecordedExchange {
  std::size_t connection = 0;  // index in the capture's connections
  std::vector<std::uint8_t> request;
  RequestHeader header;
  std::int64_t requestUs = 0;  // when its last byte was captured
  // The device's answer: usually one Reply; empty when none was captured.
  std::vector<StreamMessage> answer;
  std::optional<ReplyHeader> reply;  // of answer[0], when it reads as a Reply
};

struct Recording {
  std::vector<RecordedExchange> exchanges;  // in the order the requests were sent
  std::size_t connections = 0;
  std::size_t gaps = 0;
  std::size_t strayMessages = 0;  // device messages that answer no request
};

// Reads the capture and pairs every request with its reply (by request id
// on the same connection). Throws CaptureError when the capture holds no
// request to the device.
Recording ReadRecording(const std::string& path, std::optional<std::uint16_t> devicePort);

// What a request asks, as one string: object key, operation and argument
// bytes. Two requests ask the same when their keys are equal. With
// `maskPassword`, a LogOn's password bytes are '*' each, as the console's
// captures hold them, so that such a recorded LogOn matches any password of
// its length.
std::string QuestionKey(const RequestHeader& header, const std::vector<std::uint8_t>& message, bool maskPassword);

}  // namespace vorlane::sim
