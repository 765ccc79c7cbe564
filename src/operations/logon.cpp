#include "logon.h"

#include <string>

#include "describe.h"

namespace vorlane {

namespace {

// The body of a button's form; numbers land on their 4-byte boundaries of
// the message, so the zero bytes depend on where the body starts.
ByteString LogonBodyOf(const LogonButton& button, const LogonArguments& arguments, std::size_t bodyOffset) {
  switch (button.body) {
    case LogonBody::UserOnly: return EncodeBody(kLogoffFields, arguments, bodyOffset);
    case LogonBody::Password: return EncodeBody(kLogonFields, arguments, bodyOffset);
    case LogonBody::PasswordThenZeroValue: return EncodeBody(kLogonZazaFields, arguments, bodyOffset);
  }
  return {};
}

}  // namespace

Outcome LogOnOffPress(std::size_t index, WindowTextView user, WindowTextView password) {
  const LogonButton& button = kLogonButtons.at(index);

  const auto userBytes = ToLatin1(TrimSpaces(user));
  if (!userBytes) return NotLatin1("User");
  std::optional<std::string> passwordBytes;
  const bool sendsPassword = button.body != LogonBody::UserOnly;
  if (sendsPassword) {
    passwordBytes = ToLatin1(TrimSpaces(password));
    if (!passwordBytes) return NotLatin1("Password");
  }

  const ByteString key = button.key == LogonKey::Empty ? ByteString{} : DeviceControlKey();
  auto frame = [&](ByteView body) {
    return FrameRequest(button.requestId, key, button.operation, body, button.withCodeSets);
  };

  const std::size_t bodyOffset = frame({}).size();
  LogonArguments arguments{.user = *userBytes, .password = passwordBytes.value_or("")};
  ByteString wire = frame(LogonBodyOf(button, arguments, bodyOffset));
  // The transmit pane shows the request as every reader shows it: the
  // layout's secret field masked.
  ByteString shown = MaskedMessage(wire);
  return Request{std::move(wire), std::move(shown), button.requestId};
}

Outcome PressLogOnOff(SessionRecord&, const FieldTexts& fields, std::size_t index) {
  return LogOnOffPress(index, fields.user, fields.password);
}

}  // namespace vorlane
