// The operator's fourteen fields: what a press reads, where each is kept in
// the settings file and the value a missing key gives. The window and
// vorlanectl both read them through this one table; the window only adds
// which line edit shows each.
#pragma once

#include <array>
#include <string_view>

#include "messaging/text.h"

namespace vorlane {

// The fields, as typed (the window's line edits, or the settings file and
// the command line for vorlanectl).
struct FieldTexts {
  WindowText ip, tcpPort;  // where the device listens
  WindowText user, password;
  WindowText inBoard, inPort, inIP, inUDP, inPgm;
  WindowText outBoard, outPort, outIP, outUDP, outPgm;
};

// Where a field is kept in the settings file.
struct ConsoleSetting {
  std::string_view section;
  std::string_view key;
  std::string_view defaultValue;  // what a missing key gives
};

struct FieldSetting {
  std::string_view name;  // the window's line edit
  ConsoleSetting setting;
  WindowText FieldTexts::*value;
};

inline constexpr std::array<FieldSetting, 14> kFieldSettings = {{
    {"txtIP", {"IP", "IP_Address", "127.0.0.1"}, &FieldTexts::ip},
    {"txtPort", {"IP", "TCP_Port", "5003"}, &FieldTexts::tcpPort},
    {"txtUser", {"Login", "User", "quern"}, &FieldTexts::user},
    {"txtPW", {"Login", "PW", "quern"}, &FieldTexts::password},
    {"txtInBoard", {"Input", "Board", "1"}, &FieldTexts::inBoard},
    {"txtInPort", {"Input", "Port", "1"}, &FieldTexts::inPort},
    {"txtInIP", {"Input", "IP", "127.0.0.1"}, &FieldTexts::inIP},
    {"txtInUDP", {"Input", "UDP", "1000"}, &FieldTexts::inUDP},
    {"txtInPgm", {"Input", "Program", "1"}, &FieldTexts::inPgm},
    {"txtOutBoard", {"Output", "Board", "1"}, &FieldTexts::outBoard},
    {"txtOutPort", {"Output", "Port", "1"}, &FieldTexts::outPort},
    {"txtOutIP", {"Output", "IP", "127.0.0.1"}, &FieldTexts::outIP},
    {"txtOutUDP", {"Output", "UDP", "1000"}, &FieldTexts::outUDP},
    {"txtOutPgm", {"Output", "Program", "1"}, &FieldTexts::outPgm},
}};

}  // namespace vorlane
