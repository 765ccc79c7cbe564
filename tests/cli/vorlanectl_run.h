// Runs the built vorlanectl as a process and collects what it printed,
// while this test's event loop keeps running (for servers the test owns).
#pragma once

#include <string>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace cli_test {

// Generous for a sanitized build on a busy machine; a healthy run takes
// milliseconds per step.
constexpr int kRunTimeoutMs = 60000;

struct CliRun {
  bool finished = false;
  int exitCode = -1;
  QString out;
  QString err;

  // The --json lines, one object per line (an unparsable line gives an
  // empty object, which no expectation matches).
  QList<QJsonObject> objects() const {
    QList<QJsonObject> list;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      list.append(QJsonDocument::fromJson(line.toUtf8()).object());
    }
    return list;
  }
  QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// "switch 3" from {"step": "switch", "argument": 3}.
inline QString StepLabel(const QJsonObject& object) {
  const QJsonValue argument = object.value(QStringLiteral("argument"));
  QString label = object.value(QStringLiteral("step")).toString();
  if (argument.isDouble()) label += QLatin1Char(' ') + QString::number(argument.toInteger());
  if (argument.isString()) label += QLatin1Char(' ') + argument.toString();
  return label;
}

// `environment`: variables set for this run only (NAME=value).
// `input`: written to the program's standard input, which is then closed.
inline CliRun RunCli(const QStringList& arguments, const QString& program = QStringLiteral(VORLANECTL_BINARY),
                     const QStringList& environment = {}, const QByteArray& input = {}) {
  QProcess process;
  if (!environment.isEmpty()) {
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString& variable : environment) {
      variables.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(variables);
  }
  QSignalSpy finished(&process, &QProcess::finished);
  process.start(program, arguments);
  CliRun run;
  if (!process.waitForStarted(kRunTimeoutMs)) return run;
  process.write(input);
  process.closeWriteChannel();
  run.finished = finished.wait(kRunTimeoutMs);
  if (!run.finished) {
    process.kill();
    process.waitForFinished(kRunTimeoutMs);
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// The password the simulator expects in these tests: a logon only passes
// when the password reached the wire, and it must never reach the output.
constexpr auto kPassword = "s3cretPW";

// The simulator's built-in set-up with the login's password changed.
inline std::string DefaultSetupWithPassword() {
  QFile file(QStringLiteral(VORLANE_SOURCE_DIR "/sim/default.setup"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray text = file.readAll();
  text.replace("login quern quern", QByteArray("login quern ") + kPassword);
  return text.toStdString();
}

// Whether `plan` is valid by the plan's JSON Schema, as Python's jsonschema
// (Debian's python3-jsonschema) judges it: the schema's own reading, not
// vorlanectl's.
inline bool SchemaValid(const QByteArray& plan) {
  QProcess process;
  process.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import json, sys, jsonschema\n"
                                "schema = json.load(open(sys.argv[1]))\n"
                                "jsonschema.validators.validator_for(schema).check_schema(schema)\n"
                                "jsonschema.validate(json.load(sys.stdin), schema)\n"),
                 QStringLiteral(VORLANE_SOURCE_DIR "/src/cli/plan.schema.json")});
  if (!process.waitForStarted(kRunTimeoutMs)) return false;
  process.write(plan);
  process.closeWriteChannel();
  return process.waitForFinished(kRunTimeoutMs) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

}  // namespace cli_test
