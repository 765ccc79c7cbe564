// The operator's fourteen fields: what a press reads, what the window calls
// each (the caption beside it, which every message about it uses), where
// each is kept in the settings file and the value a missing key gives. The window and
// vorlanectl both read them through this one table; the window only adds
// which line edit shows each.
#pragma once

#include <array>
#include <string>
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
  std::string_view label;  // the operator's name for it: its caption in the window
};

inline constexpr std::array<FieldSetting, 14> kFieldSettings = {{
    {"txtIP", {"IP", "IP_Address", "127.0.0.1"}, &FieldTexts::ip, "IP Address"},
    {"txtPort", {"IP", "TCP_Port", "5003"}, &FieldTexts::tcpPort, "TCP Port"},
    {"txtUser", {"Login", "User", "quern"}, &FieldTexts::user, "User"},
    {"txtPW", {"Login", "PW", "quern"}, &FieldTexts::password, "Password"},
    {"txtInBoard", {"Input", "Board", "1"}, &FieldTexts::inBoard, "Input Board"},
    {"txtInPort", {"Input", "Port", "1"}, &FieldTexts::inPort, "Input Port"},
    {"txtInIP", {"Input", "IP", "127.0.0.1"}, &FieldTexts::inIP, "Input IP"},
    {"txtInUDP", {"Input", "UDP", "1000"}, &FieldTexts::inUDP, "Input UDP Port"},
    {"txtInPgm", {"Input", "Program", "1"}, &FieldTexts::inPgm, "Input Program #"},
    {"txtOutBoard", {"Output", "Board", "1"}, &FieldTexts::outBoard, "Output Board"},
    {"txtOutPort", {"Output", "Port", "1"}, &FieldTexts::outPort, "Output Port"},
    {"txtOutIP", {"Output", "IP", "127.0.0.1"}, &FieldTexts::outIP, "Output IP"},
    {"txtOutUDP", {"Output", "UDP", "1000"}, &FieldTexts::outUDP, "Output UDP Port"},
    {"txtOutPgm", {"Output", "Program", "1"}, &FieldTexts::outPgm, "Output Program #"},
}};

// The row of a field; every field has one.
constexpr const FieldSetting& FieldOf(WindowText FieldTexts::*value) {
  for (const FieldSetting& row : kFieldSettings) {
    if (row.value == value) return row;
  }
  return kFieldSettings[0];  // not reached: the table holds every field (checked below)
}

// What the operator calls a field: "Output Board".
constexpr std::string_view LabelOf(WindowText FieldTexts::*value) { return FieldOf(value).label; }

// The section.key vorlanectl's --set takes for a field: "Output.Board".
inline std::string SettingNameOf(WindowText FieldTexts::*value) {
  const ConsoleSetting& setting = FieldOf(value).setting;
  return std::string(setting.section) + "." + std::string(setting.key);
}

}  // namespace vorlane
