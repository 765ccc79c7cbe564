// What the reply path made of the bytes received for the current step of a
// vorlanectl run: the dispatcher's sink applies every reply to the session,
// as the window does, and notes whether one answered the step.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "messaging/bytes.h"
#include "messaging/operator_message.h"
#include "operations/reply_dispatcher.h"
#include "operations/session.h"
#include "step_record.h"
#include "steps.h"

namespace vorlane::cli {

struct ReplyWatch {
  OperationId expected{};
  RequestId expectedRequestId{};
  std::optional<RequestId> requestId;  // of the message being handled
  std::optional<std::string> caption;  // of the message being handled, to show a stray one
  bool answered = false;
  bool captured = false;
  // The message being handled is not the step's answer: shown as a stray.
  bool stray = false;
  std::optional<OperatorMessage> strayReport;
  std::optional<OperatorMessage> message;
  StepEnd end = StepEnd::Ok;
  ByteString reply;

  // A new step: nothing received for it yet.
  void Start(const Step& step);
  // The sink for a dispatcher: replies go into `session`; a message that is
  // not the step's answer goes to `showStray` with its bytes.
  ReplySink Sink(Session& session, std::function<void(ByteView)> showStray);
};

}  // namespace vorlane::cli
