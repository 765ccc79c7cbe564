// The three buttons of the logon frame: "Logon", "Logoff", "Logon ZAZA".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "messaging/cdr_layout.h"
#include "operation.h"

namespace vorlane {

enum class LogonKey { DeviceControl, Empty };

// What follows the user name in the body.
enum class LogonBody {
  UserOnly,                 // nothing
  Password,                 // the password, then the number 256
  PasswordThenZeroValue,    // the password, a zero value, then 256
};

// The logon bodies' values; each form sends some of them.
struct LogonArguments {
  std::uint32_t firstNumber = 0;
  std::string user;
  std::string password;
  std::uint32_t zeroValue = 0;
  std::uint32_t lastNumber = 256;
};
inline constexpr Field<LogonArguments> kLogonUser = {
    .field = {.name = "User",
              .type = CdrType::String,
              .abbrev = "vorlane.user",
              .blurb = "The user name a logon or logoff sends, trimmed"},
    .text = &LogonArguments::user};
inline constexpr Field<LogonArguments> kLogonFirstNumber = {
    .field = {.name = "First number",
              .type = CdrType::ULong,
              .abbrev = "vorlane.logon.reserved",
              .blurb = "The number before the user name of a logon: the console sends 0"},
    .number = &LogonArguments::firstNumber};
inline constexpr Field<LogonArguments> kLogonPassword = {
    .field = {.name = "Password",
              .type = CdrType::String,
              .abbrev = "vorlane.password",
              .blurb = "The logon's password, shown as a '*' for each character",
              .secret = true},
    .text = &LogonArguments::password};
inline constexpr Field<LogonArguments> kLogonLastNumber = {
    .field = {.name = "Last number",
              .type = CdrType::ULong,
              .abbrev = "vorlane.logon.trailer",
              .blurb = "The number that ends a logon: 256; any other value is malformed",
              .expected = 256},
    .number = &LogonArguments::lastNumber};
inline constexpr std::array<Field<LogonArguments>, 1> kLogoffFields = {kLogonUser};
inline constexpr std::array<Field<LogonArguments>, 4> kLogonFields = {kLogonFirstNumber, kLogonUser, kLogonPassword,
                                                                      kLogonLastNumber};
inline constexpr std::array<Field<LogonArguments>, 5> kLogonZazaFields = {
    kLogonFirstNumber, kLogonUser, kLogonPassword,
    Field<LogonArguments>{.field = {.name = "Zero value",
                                    .type = CdrType::ULong,
                                    .abbrev = "vorlane.logon.zaza_padding",
                                    .blurb = "Logon ZAZA's zero value between the password and the trailer"},
                          .number = &LogonArguments::zeroValue},
    kLogonLastNumber};
inline constexpr auto kLogoffLayout = Erase(kLogoffFields);
inline constexpr auto kLogonLayout = Erase(kLogonFields);
inline constexpr auto kLogonZazaLayout = Erase(kLogonZazaFields);

// A press of cmdLogOnOff(index) with the User and Password fields.
Outcome PressLogOnOff(SessionRecord& session, const FieldTexts& fields, std::size_t index);

inline constexpr std::array<ButtonRow, 2> kLogOnButtons = {{
    {.operation = OperationId::LogOn,
     .objectName = "cmdLogOnOff",
     .array = true,
     .word = "logon",
     .description = "LogOn with Login.User and Login.PW",
     .press = PressLogOnOff},
    {.operation = OperationId::LogOn,
     .objectName = "cmdLogOnOff",
     .array = true,
     .first = 2,
     .last = 2,
     .word = "logon-zaza",
     .description = "LogOn to the empty object key (the third logon button)",
     .press = PressLogOnOff},
}};
inline constexpr std::array<ButtonRow, 1> kLogOffButtons = {{
    {.operation = OperationId::LogOff,
     .objectName = "cmdLogOnOff",
     .array = true,
     .first = 1,
     .last = 1,
     .word = "logoff",
     .description = "LogOff with Login.User",
     .press = PressLogOnOff},
}};

inline constexpr OperationRow kLogOnRow = {.id = OperationId::LogOn,
                                           .requestId = {0x00, 0x00, 0x00, 0x01},
                                           .wireName = "LogOn",
                                           .caption = "LogOn",
                                           .arguments = {},
                                           .result = {},
                                           .apply = NoEffect,
                                           .buttons = kLogOnButtons};
inline constexpr OperationRow kLogOffRow = {.id = OperationId::LogOff,
                                            .requestId = {0x00, 0x00, 0x00, 0x02},
                                            .wireName = "LogOff",
                                            .caption = "LogOff",
                                            .arguments = {},
                                            .result = {},
                                            .apply = NoEffect,
                                            .buttons = kLogOffButtons};

struct LogonButton {
  std::string_view caption;
  std::string_view operation;  // sent with its terminating zero byte
  LogonKey key;
  RequestId requestId;
  bool withCodeSets;
  LogonBody body;
  Layout layout;  // of `body`
};

// cmdLogOnOff(0..2), by index.
inline constexpr std::array<LogonButton, 3> kLogonButtons = {{
    {.caption = "Logon",
     .operation = "LogOn",
     .key = LogonKey::DeviceControl,
     .requestId = kLogOnRow.requestId,
     .withCodeSets = true,
     .body = LogonBody::Password,
     .layout = kLogonLayout},
    {.caption = "Logoff",
     .operation = "LogOff",
     .key = LogonKey::DeviceControl,
     .requestId = kLogOffRow.requestId,
     .withCodeSets = false,
     .body = LogonBody::UserOnly,
     .layout = kLogoffLayout},
    {.caption = "Logon ZAZA",
     .operation = "LogOn",
     .key = LogonKey::Empty,
     .requestId = kLogOnRow.requestId,
     .withCodeSets = false,
     .body = LogonBody::PasswordThenZeroValue,
     .layout = kLogonZazaLayout},
}};

// A press of cmdLogOnOff(index), index 0..2 (anything else throws
// std::out_of_range: a wiring fault, not operator input). Nothing is
// validated beyond the characters: user and password are trimmed and sent
// as CDR strings; a character outside ISO 8859-1 is refused naming the field.
// The logon bodies put each number on its 4-byte boundary of the message
// (zero bytes derived from the field lengths; "Logon ZAZA" keeps one extra
// zero value in front of the last number). `shown` carries '*' for every
// password character (the layout's secret field, MaskedMessage); `wire`
// carries the password.
// The session state is not involved: the console keeps no logged-on state.
Outcome LogOnOffPress(std::size_t index, WindowTextView user, WindowTextView password);

}  // namespace vorlane
