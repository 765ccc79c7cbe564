#include "logon.h"

#include <string>

#include "describe.h"

namespace vorlane {

namespace {

constexpr std::uint32_t kLastNumber = 256;

// Zero bytes that bring a message position up to the next 4-byte boundary.
std::size_t PaddingAt(std::size_t position) { return (4 - position % 4) % 4; }

void AppendCdrString(ByteString& body, std::string_view text) {
  AppendULong(body, static_cast<std::uint32_t>(text.size() + 1));
  Append(body, text);
  body.push_back(0x00);
}

// bodyOffset: where the body starts in the message, so that the padding
// follows the message's alignment rather than the body's.
ByteString BuildLogonBody(std::size_t bodyOffset, std::string_view user, std::string_view password, bool extraZero) {
  ByteString body;
  AppendULong(body, 0);
  AppendCdrString(body, user);
  body.insert(body.end(), PaddingAt(bodyOffset + body.size()), 0x00);
  AppendCdrString(body, password);
  body.insert(body.end(), PaddingAt(bodyOffset + body.size()), 0x00);
  if (extraZero) AppendULong(body, 0);
  AppendULong(body, kLastNumber);
  return body;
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

  if (!sendsPassword) {
    ByteString body;
    AppendCdrString(body, *userBytes);
    ByteString wire = frame(body);
    ByteString shown = wire;
    return Request{std::move(wire), std::move(shown), button.requestId};
  }

  const std::size_t bodyOffset = frame({}).size();
  const bool extraZero = button.body == LogonBody::PasswordThenZeroValue;
  const std::string masked(passwordBytes->size(), '*');
  return Request{frame(BuildLogonBody(bodyOffset, *userBytes, *passwordBytes, extraZero)),
                 frame(BuildLogonBody(bodyOffset, *userBytes, masked, extraZero)), button.requestId};
}

}  // namespace vorlane

// ---- description for the traffic inspector --------------------------------

namespace vorlane {

std::size_t DescribeLogOnOffRequest(const LogonButton& button, const BodyReader& body, FieldNode& node) {
  if (button.body == LogonBody::UserOnly) return AddStringField(node, body, "User", 0);
  // BuildLogonBody: a number, the user, zero bytes to the message's next
  // 4-byte boundary, the password, zero bytes again, (a zero value), 256.
  node.Add(NumberField(body, "First number", 0, 4));
  std::size_t at = AddStringField(node, body, "User", 4);
  at = AddAlignment(node, body, at);
  at = AddStringField(node, body, "Password", at, true);
  at = AddAlignment(node, body, at);
  if (button.body == LogonBody::PasswordThenZeroValue) {
    node.Add(NumberField(body, "Zero value", at, 4));
    at += 4;
  }
  FieldNode& last = node.Add(NumberField(body, "Last number", at, 4));
  if (!(last.flags & kFieldMissing) && body.ULong(at) != kLastNumber) last.flags |= kFieldMalformed;
  return at + 4;
}

}  // namespace vorlane
