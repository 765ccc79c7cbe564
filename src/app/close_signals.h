// SIGTERM, SIGINT and SIGHUP close the window the ordinary way, so its
// settings are saved, instead of ending the process where it stands.
//
// The handler only writes a byte to a socket pair (all a signal handler may
// safely do); a notifier on the window's thread reads it and closes.
#pragma once

#include <functional>
#include <optional>

#include <QString>

class QObject;

namespace vorlane::app {

// Call first thing in main: a signal that comes before the event loop runs
// is kept and acted on once it does. False (with errno) when the socket pair
// or a handler could not be set up.
bool InstallCloseSignals();

// onSignal runs on `context`'s thread, from its event loop, once per batch
// of signals received; it lives as long as `context`.
void OnCloseSignal(QObject* context, std::function<void()> onSignal);

// How the console ends once its window has closed, from what the save
// reported: the exit status, and the line for standard error (empty when
// all fourteen settings were stored).
struct ConsoleEnd {
  int status = 0;
  QString standardError;
};
// saveReport: the window's report of its last save; savedInPart: the file
// was written without a field it cannot hold.
ConsoleEnd EndAfterClose(int loopStatus, const std::optional<QString>& saveReport, bool savedInPart);

}  // namespace vorlane::app
