// The console's command line: what it asks for, and the one table of
// options it is read by, which --help and the manual page are made from. A
// new option is one member of ConsoleOptions and one row of kOptionRows.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace vorlane::app {

struct ConsoleOptions {
  QString settingsFile;  // empty: the usual place (see settings/settings_location.h)
  bool openInspector = false;  // the traffic inspector opens beside the window
  QString captureFile;         // set: the session's traffic goes there as it happens
  QString openFile;            // set: a capture file opened in an inspector window at start
  QString openPort;            // the device's TCP port in it (empty: found from GIOP)
  bool openConsole = false;    // with openFile: the console's window too
};

struct OptionRow {
  const char* name;
  const char* shortName = nullptr;  // "h" for -h, or none
  const char* description;
  const char* valueName = nullptr;           // set: the option takes a value...
  QString ConsoleOptions::*value = nullptr;  // ...stored here
  bool ConsoleOptions::*flag = nullptr;      // a flag without a value: true when given
};

// --help and --version are answered before anything else; the others fill
// ConsoleOptions.
inline constexpr const char* kHelpOption = "help";
inline constexpr const char* kVersionOption = "version";

inline constexpr OptionRow kOptionRows[] = {
    {.name = kHelpOption, .shortName = "h", .description = "Show this help and exit."},
    {.name = kVersionOption, .shortName = "v", .description = "Show the version and exit."},
    {.name = "settings",
     .description = "Read and write the settings in FILE instead of Vorlane.INI (in ~/.config/vorlane/ for an "
                    "installed console; beside the program where it runs from elsewhere and may write there).",
     .valueName = "FILE",
     .value = &ConsoleOptions::settingsFile},
    {.name = "inspector",
     .description = "Open the traffic inspector beside the window at start (Ctrl+I opens it later).",
     .flag = &ConsoleOptions::openInspector},
    {.name = "capture",
     .description = "Write the session's traffic to FILE as a pcap capture (Wireshark, tshark) while the "
                    "console runs, each message as it goes, passwords masked.",
     .valueName = "FILE",
     .value = &ConsoleOptions::captureFile},
    {.name = "open",
     .description = "Open the capture FILE (pcap or pcapng: the console's own, or one made by dumpcap, tcpdump or "
                    "Wireshark) in an inspector window of its own, alone, as a viewer: closing it ends the program, "
                    "and the console's settings are neither read nor written.",
     .valueName = "FILE",
     .value = &ConsoleOptions::openFile},
    {.name = "port",
     .description = "With --open: the device's TCP port in the capture (without it, the end that receives the "
                    "first GIOP request).",
     .valueName = "P",
     .value = &ConsoleOptions::openPort},
    {.name = "console",
     .description = "With --open: open the console's window too, as without --open (--inspector and --capture "
                    "open it as well).",
     .flag = &ConsoleOptions::openConsole},
};

// Whether the console's window opens: always, but for a capture opened
// alone (--open without --console, --inspector or --capture).
inline bool WantsConsole(const ConsoleOptions& options) {
  return options.openFile.isEmpty() || options.openConsole || options.openInspector || !options.captureFile.isEmpty();
}

// Usage errors end with this status, as the simulator's do.
inline constexpr int kUsageExitStatus = 2;
// The window closed but its settings could not be saved (the reason is on
// standard error).
inline constexpr int kSettingsNotSavedExitStatus = 3;
// The window closed and its settings were saved, all but a field the file
// cannot hold (the field is named on standard error).
inline constexpr int kSettingsSavedInPartExitStatus = 4;

struct ParsedCommandLine {
  ConsoleOptions options;
  std::optional<int> exitStatus;  // set: print the texts and end with it
  QString output;                 // for standard output (--help, --version)
  QString errors;                 // for standard error
};

// The options every Qt Widgets program takes (-style Fusion, -stylesheet
// FILE, -platform offscreen, -display :1, -reverse, ...), with their values,
// apart from the rest. QApplication takes them itself; this split lets
// --help, --version and usage errors be answered before there is one (it
// needs a display), and tells the display check about -platform and
// -display. The program stays first in `rest`.
struct SplitArguments {
  QStringList qtOptions;
  QStringList rest;
};
SplitArguments SplitQtOptions(const QStringList& arguments);

// arguments as the process got them, the program first, without Qt's own
// options. Needs no application object; the help's usage line names the program when one
// exists.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace vorlane::app
