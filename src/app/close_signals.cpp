/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop through a socket pair.
 * InstallCloseSignals creates the pair and points the three handlers at WriteSignalByte;
 * OnCloseSignal then watches the read end, so it must come after a successful install.
 * EndAfterClose picks the exit status and stderr line from the save result.
 */
#include "close_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

#include "command_line.h"

namespace vorlane::app {

namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};
// [0] is read by the notifier, [1] written by the handler.
int gSignalPair[2] = {-1, -1};

extern "C" void WriteSignalByte(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int savedErrno = errno;
  const char byte = 1;
  // Non-blocking: with the pair full a close is already on its way.
  [[maybe_unused]] const auto written = ::write(gSignalPair[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

bool InstallCloseSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gSignalPair) != 0) return false;
  struct sigaction action {};
  action.sa_handler = WriteSignalByte;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : kCloseSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

void OnCloseSignal(QObject* context, std::function<void()> onSignal) {
  // Without a socket pair nothing is watched and onSignal never runs.
  if (gSignalPair[0] < 0) return;
  auto* notifier = new QSocketNotifier(gSignalPair[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
    char bytes[64];
    // Draining every pending byte makes several signals one call; the non-blocking read ends the
    // loop when empty.
    while (::read(gSignalPair[0], bytes, sizeof bytes) > 0) {
    }
    onSignal();
  });
}

ConsoleEnd EndAfterClose(int loopStatus, const std::optional<QString>& saveReport, bool savedInPart) {
  // With no save report the loop's own status stands and nothing is printed.
  if (!saveReport) return {loopStatus, {}};
  return {savedInPart ? kSettingsSavedInPartExitStatus : kSettingsNotSavedExitStatus,
          QStringLiteral("vorlane: %1\n").arg(*saveReport)};
}

}  // namespace vorlane::app
