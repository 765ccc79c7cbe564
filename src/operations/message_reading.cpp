/*
 * Reads a message once, as far as it will go, into a MessageReading: the GIOP header, then the
 * Request or Reply header, the request id, a body reader and the operation's row and caption. Each
 * failed step returns the reading with the later fields left empty.
 */
#include "message_reading.h"

namespace vorlane {

MessageReading ReadMessage(ByteView message) {
  MessageReading reading;
  reading.giop = ReadGiopHeader(message);
  if (!reading.Version11()) return reading;
  const bool littleEndian = reading.giop->littleEndian();
  if (reading.giop->Is(GiopMessageType::Request)) {
    reading.request = ParseRequestHeader(message, littleEndian);
    if (!reading.request) return reading;
    reading.requestId = reading.request->requestId;
    reading.body = BodyReader(message, reading.request->bodyOffset, littleEndian);
  } else if (reading.giop->Is(GiopMessageType::Reply) && !reading.giop->moreFragments()) {
    reading.reply = ParseReplyHeader(message, littleEndian);
    if (!reading.reply) return reading;
    reading.requestId = reading.reply->requestId;
    reading.body = BodyReader(message, reading.reply->bodyOffset, littleEndian);
  } else {
    return reading;
  }
  // Reached only after a header parsed, so requestId is set here.
  reading.operation = FindOperation(*reading.requestId);
  reading.caption = reading.operation ? reading.operation->caption : kUnknownReplyCaption;
  return reading;
}

}  // namespace vorlane
