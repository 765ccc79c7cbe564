#include "reply_watch.h"

namespace vorlane::cli {

void ReplyWatch::Start(const Step& step) {
  *this = ReplyWatch{};
  expected = step.row->operation;
  expectedRequestId = RowOf(expected).requestId;
}

ReplySink ReplyWatch::Sink(Session& session, std::function<void(ByteView)> showStray) {
  return ReplySink{
      .setCaption = [this](std::string_view text) { caption = std::string(text); },
      .runBranch =
          [this, &session](OperationId operation, const BodyReader& body) {
            // Every reply is applied, as the window applies it; only the
            // step's own answers it.
            const ReplyEffect effect = session.ApplyReply(operation, body);
            if (answered || operation != expected) {
              stray = true;
              return;
            }
            answered = true;
            if (effect.message) {
              end = StepEnd::CheckFailed;
              message = effect.message;
            }
          },
      .noAnswer = [this, &session](const NoAnswer& noAnswer) { session.ApplyNoAnswer(noAnswer); },
      // After each whole message; also with a partial one, which never
      // follows an answer within one read.
      .showPane =
          [this, showStray = std::move(showStray)](ByteView bytes) {
            if (answered && !captured && !stray) {
              reply.assign(bytes.begin(), bytes.end());
              captured = true;
            } else if (stray || (requestId && *requestId != expectedRequestId)) {
              // A reply of another request, or one after the step's own:
              // not the answer, but shown all the same.
              showStray(bytes);
            }
            stray = false;
            strayReport.reset();
            caption.reset();
            requestId.reset();
          },
      // An exception reply carries its request id; a report without one
      // (the device closing, a malformed header) concerns whatever is
      // outstanding.
      .report =
          [this](const OperatorMessage& report) {
            if (answered || (requestId && *requestId != expectedRequestId)) {
              stray = true;
              strayReport = report;
              return;
            }
            answered = true;
            end = StepEnd::DeviceReport;
            message = report;
          },
      .setRequestId = [this](const RequestId& id) { requestId = id; },
  };
}

}  // namespace vorlane::cli
