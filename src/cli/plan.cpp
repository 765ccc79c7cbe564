/*
 * Runs each device of a plan on a pool of threads. The threads take the next index from a shared
 * atomic counter and each writes its result into that device's own slot. Once every thread has
 * joined, the results are folded into one summary line, text or JSON. Both sinks take one mutex,
 * so lines of different devices never mix. The summary goes out through the same sink, after every
 * device line. The exit status is the plan-failed status when any device failed, else not-verified
 * when a dry run left steps unchecked, else ok.
 */
#include "plan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "exit_status.h"
#include "printable.h"
#include "runner.h"

namespace vorlane::cli {

// Threads rather than processes: every device has its own Session,
// dispatcher and socket, nothing of the session core is shared, and the
// lines and the summary are gathered in one place without a second
// protocol between processes.
int RunPlan(const std::vector<PlanDevice>& devices, int jobs, QTextStream& out) {
  // One lock shared by both sinks: a line to standard error is never written while one to standard
  // output is being written.
  std::mutex lines;
  QTextStream err(stderr);
  const LineSink toOut = [&](const QString& line) {
    const std::lock_guard lock(lines);
    out << line << '\n';
    out.flush();
  };
  const LineSink toErr = [&](const QString& line) {
    const std::lock_guard lock(lines);
    err << line << '\n';
    err.flush();
  };

  std::vector<RunResult> results(devices.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // next++ hands out each index once across all threads, and a thread stops at the first index
    // past the end. Each slot of results is written by one thread only, and join makes those
    // writes visible before the summary reads them.
    for (std::size_t i = next++; i < devices.size(); i = next++) {
      results[i] = RunDevice(devices[i].run, devices[i].name, toOut, toErr);
    }
  };
  // At least one thread even when jobs is 0 or negative, and never more than there are devices:
  // jobs 8 with 3 devices starts 3 threads.
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), devices.size());
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();

  QJsonArray okNames;
  QJsonArray unverified;
  QJsonArray failed;
  QStringList unverifiedTexts;
  QStringList failedTexts;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const RunResult& result = results[i];
    if (result.exitStatus == kExitOk) {
      okNames.append(devices[i].name);
      continue;
    }
    // --dry-run: nothing refused, but not every step could be checked.
    if (result.exitStatus == kExitNotVerified) {
      unverified.append(QJsonObject{{QStringLiteral("device"), devices[i].name},
                                    {QStringLiteral("notVerified"), result.notVerified}});
      unverifiedTexts.append(QStringLiteral("%1 (would run, %2 step%3 not verified)")
                                 .arg(Escaped(devices[i].name))
                                 .arg(result.notVerified)
                                 .arg(result.notVerified == 1 ? QString() : QStringLiteral("s")));
      continue;
    }
    // A failed device's entry names its step, outcome and exit status; the argument is added below
    // only when the step had one.
    QJsonObject entry{{QStringLiteral("device"), devices[i].name},
                      {QStringLiteral("step"), result.failedStep},
                      {QStringLiteral("outcome"), result.failedOutcome},
                      {QStringLiteral("exitStatus"), result.exitStatus}};
    QString step = result.failedStep;
    if (!result.failedArgument.isUndefined()) {
      entry.insert(QStringLiteral("argument"), result.failedArgument);
      // In text the argument follows the step word, a string as it is and a number as an integer,
      // so a step with argument 3 reads "word 3".
      step +=
          QLatin1Char(' ') + (result.failedArgument.isString() ? result.failedArgument.toString()
                                                               : QString::number(result.failedArgument.toInteger()));
    }
    failed.append(entry);
    failedTexts.append(QStringLiteral("%1 (%2: %3)").arg(Escaped(devices[i].name), step, result.failedOutcome));
  }
  // --quiet: a plan that succeeded prints nothing, not even its summary.
  const bool json = devices.front().run.json;
  const bool dryRun = devices.front().run.dryRun;
  if (devices.front().run.quiet && failed.isEmpty() && unverified.isEmpty()) {
  } else if (json) {
    QJsonObject lists{{QStringLiteral("ok"), okNames}, {QStringLiteral("failed"), failed}};
    // The unverified key exists only in a dry run, so a real run's summary holds just ok and
    // failed.
    if (dryRun) lists.insert(QStringLiteral("unverified"), unverified);
    toOut(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("summary"), lists}}).toJson(QJsonDocument::Compact)));
  } else {
    // For example, 5 devices with 3 ok, one unverified and one failed give "summary: 3 of 5
    // devices ok; unverified: ...; failed: ...".
    QString line = QStringLiteral("summary: %1 of %2 devices ok").arg(okNames.size()).arg(devices.size());
    if (!unverified.isEmpty()) line += QStringLiteral("; unverified: ") + unverifiedTexts.join(QStringLiteral(", "));
    if (!failed.isEmpty()) line += QStringLiteral("; failed: ") + failedTexts.join(QStringLiteral(", "));
    toOut(line);
  }
  // Failure outranks not-verified: a plan with both kinds returns kExitPlanFailed.
  if (!failed.isEmpty()) return kExitPlanFailed;
  return unverified.isEmpty() ? kExitOk : kExitNotVerified;
}

}  // namespace vorlane::cli
