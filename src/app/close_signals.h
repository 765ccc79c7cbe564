// SIGTERM, SIGINT and SIGHUP close the window the ordinary way, so its
// settings are saved, instead of ending the process where it stands.
//
// The handler only writes a byte to a socket pair (all a signal handler may
// safely do); a notifier on the window's thread reads it and closes.
#pragma once

#include <functional>

class QObject;

namespace vorlane::app {

// Call first thing in main: a signal that comes before the event loop runs
// is kept and acted on once it does. False (with errno) when the socket pair
// or a handler could not be set up.
bool InstallCloseSignals();

// onSignal runs on `context`'s thread, from its event loop, once per batch
// of signals received; it lives as long as `context`.
void OnCloseSignal(QObject* context, std::function<void()> onSignal);

}  // namespace vorlane::app
